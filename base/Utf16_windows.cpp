/*
 * Converts text between UTF-8 and UTF-16 in two passes: one call measures, the string is resized,
 * and a second call fills it. Null or malformed text gives false, and empty text succeeds with an
 * empty result. The command line is built from the same conversion, one argument at a time, and a
 * failure partway leaves the earlier arguments in the output.
 */
#include "base/Utf16_windows.h"

#include <windows.h>

#include "base/NoThrow.h"

namespace talvik {

bool utf8_to_utf16(const char* text, std::wstring& out) {
    out.clear();
    if (!text)
        return false;
    if (!*text)
        return true;
    // With length -1 the count includes the terminator: "ab" measures 3 units and is cut to 2 at
    // the end.
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (units <= 0)
        return false;
    if (!run_nothrow("utf8_to_utf16", [&] { out.resize(size_t(units)); }) ||
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &out[0], units) != units)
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
    if (!run_nothrow("utf16_to_utf8", [&] { out.resize(size_t(bytes)); }) ||
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, &out[0], bytes, nullptr, nullptr) != bytes)
        return false;
    out.resize(size_t(bytes) - 1);
    return true;
}

namespace {

// A run of backslashes is doubled before a quote, and a quote is escaped.
void append_argument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty())
        line += L' ';
    // An empty argument must be quoted too, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows: a\b keeps its one, while a\"b gets 1 * 2
        // + 1 = 3 before the quote.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote follows these, so they are doubled, or the last would escape it.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

bool command_line_utf16(const std::vector<std::string>& argv, std::wstring& line) {
    line.clear();
    for (const std::string& arg : argv) {
        std::wstring wide;
        if (!utf8_to_utf16(arg.c_str(), wide))
            return false;
        if (!run_nothrow("command_line_utf16", [&] { append_argument(line, wide); }))
            return false;
    }
    return true;
}

}  // namespace talvik
