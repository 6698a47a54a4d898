#include "base/Utf16_windows.h"

#include <windows.h>

bool utf8_to_utf16(const char* text, std::wstring& out) {
    out.clear();
    if (!text)
        return false;
    if (!*text)
        return true;
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (units <= 0)
        return false;
    out.resize(size_t(units));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &out[0], units) != units)
        return false;
    out.resize(size_t(units) - 1);  // the terminator stays outside the string
    return true;
}

bool utf16_to_utf8(const wchar_t* text, std::string& out) {
    out.clear();
    if (!text)
        return false;
    if (!*text)
        return true;
    int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return false;
    out.resize(size_t(bytes));
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, &out[0], bytes, nullptr, nullptr) != bytes)
        return false;
    out.resize(size_t(bytes) - 1);
    return true;
}
