// Secrets typed on the process's console with echo off. The console is
// opened by name, so that standard input and output may be redirected; the
// text is read as UTF-16 and handed on as UTF-8.
#include "base/Platform.h"

#include <windows.h>

#include "base/Utf16_windows.h"

namespace talvik {

namespace {

bool write_text(HANDLE out, const char* text) {
    std::wstring wide;
    DWORD written = 0;
    return utf8_to_utf16(text, wide) && WriteConsoleW(out, wide.c_str(), DWORD(wide.size()), &written, nullptr);
}

bool ask(HANDLE in, HANDLE out, const char* question, std::string& answer) {
    if (!write_text(out, question))
        return false;
    std::wstring line;
    wchar_t c;
    DWORD n = 0;
    bool got_line_end = false;
    // The console hands over one UTF-16 unit per call, so a character beyond the first plane
    // arrives as two. The units are gathered in line and converted together, since half a
    // surrogate pair would fail on its own.
    while (ReadConsoleW(in, &c, 1, &n, nullptr) && n == 1) {
        if (c == L'\n') {
            got_line_end = true;
            break;
        }
        if (c != L'\r')
            line += c;
    }
    bool converted = utf16_to_utf8(line.c_str(), answer);
    // The typed secret is wiped before the buffer is freed; a plain fill could be dropped by the
    // optimizer as a dead store.
    SecureZeroMemory(&line[0], line.size() * sizeof(wchar_t));
    if (!write_text(out, "\r\n"))
        return false;
    // Enter alone is a valid empty answer; input that ends before any text is not.
    return converted && (got_line_end || !answer.empty());
}

}  // namespace

AskResult platform_ask_hidden(const char* const* questions, std::string* answers, int count) {
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    // Either open may have failed alone, so each handle is checked before it is closed.
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &saved)) {
        if (in != INVALID_HANDLE_VALUE)
            CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE)
            CloseHandle(out);
        return AskResult::NO_TERMINAL;
    }
    // Line input keeps backspace editing in the console and makes reads wait for Enter.
    SetConsoleMode(in, (saved & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    bool ok = true;
    for (int i = 0; ok && i < count; ++i)
        ok = ask(in, out, questions[i], answers[i]);
    // The mode belongs to the console, not to this handle, so it is put back after a failed
    // question too; otherwise echo would stay off.
    SetConsoleMode(in, saved);
    CloseHandle(in);
    CloseHandle(out);
    return ok ? AskResult::ANSWERED : AskResult::FAILED;
}

}  // namespace talvik
