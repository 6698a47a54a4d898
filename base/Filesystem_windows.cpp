// The platform layer for Windows: UTF-8 paths are converted to UTF-16 and
// handed to the wide-character calls.
#include "base/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <share.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include "base/NoThrow.h"
#include "base/PlatformFailures.h"
#include "base/Log.h"
#include "base/Utf16_windows.h"

namespace talvik {

namespace {

HANDLE to_handle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// "" is the current directory, as it is for a file name joined to it.
bool directory_identity(const char* path, BY_HANDLE_FILE_INFORMATION& info) {
    std::wstring wide;
    if (!utf8_to_utf16(*path ? path : ".", wide))
        return false;
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return ok;
}

// An injected failure reads as a failing device, as errno's EIO does.
bool injected_failure(PlatformOp op) {
    if (!platform_injected_failure(op))
        return false;
    SetLastError(ERROR_IO_DEVICE);
    return true;
}

}  // namespace

bool platform_is_separator(char c) { return c == '/' || c == '\\'; }

FILE* platform_fopen(const char* path, const char* mode) {
    std::wstring wide_path, wide_mode;
    if (!utf8_to_utf16(path, wide_path)) {
        log_message(LOG_ERROR, "fopen_utf8: Could not convert utf8 filename");
        return nullptr;
    }
    if (!utf8_to_utf16(mode, wide_mode)) {
        log_message(LOG_ERROR, "fopen_utf8: Could not convert utf8 mode");
        return nullptr;
    }
    // Others may read and write the file while it is open, as on Linux.
    return _wfsopen(wide_path.c_str(), wide_mode.c_str(), _SH_DENYNO);
}

namespace {

// A file on a disk that is neither a folder nor a reparse point (a link, a
// junction); with the handle opened on the link itself, that is the link.
bool regular_handle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// The C stream of a handle that CreateFileW gave, when it is a regular file.
FILE* regular_stream(HANDLE h, int flags, const char* mode, bool* not_regular) {
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    if (!regular_handle(h)) {
        CloseHandle(h);
        *not_regular = true;
        return nullptr;
    }
    int fd = _open_osfhandle(intptr_t(h), flags);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    FILE* file = _fdopen(fd, mode);
    if (!file)
        _close(fd);
    return file;
}

}  // namespace

FILE* platform_open_regular_file(const char* path, bool* not_regular) {
    *not_regular = false;
    std::wstring wide;
    if (!utf8_to_utf16(path, wide))
        return nullptr;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return regular_stream(h, _O_RDONLY | _O_BINARY, "rb", not_regular);
}

FILE* platform_open_log_file(const char* path, bool* not_regular) {
    *not_regular = false;
    std::wstring wide;
    if (!utf8_to_utf16(path, wide))
        return nullptr;
    // Append-only access writes every line at the end, also beside another
    // instance that has the file open; the reparse point itself is opened,
    // never what it leads to.
    HANDLE h = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // A folder there is refused as access denied.
        DWORD error = GetLastError();
        DWORD attributes = GetFileAttributesW(wide.c_str());
        *not_regular = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        SetLastError(error);
        return nullptr;
    }
    return regular_stream(h, _O_WRONLY | _O_TEXT, "at", not_regular);
}

// A path that is no UTF-8, or that memory runs out for, names nothing.
bool platform_path_exists(const char* path) {
    std::wstring wide;
    return utf8_to_utf16(path, wide) && PathFileExistsW(wide.c_str()) == TRUE;
}

bool platform_delete_file(const char* path) {
    std::wstring wide;
    return utf8_to_utf16(path, wide) && DeleteFileW(wide.c_str());
}

bool platform_stream_length(FILE* file, uint64_t* length) {
    if (_fseeki64(file, 0, SEEK_END) != 0)
        return false;
    __int64 end = _ftelli64(file);
    if (end < 0 || _fseeki64(file, 0, SEEK_SET) != 0)
        return false;
    *length = uint64_t(end);
    return true;
}

bool platform_readable_by_others(const char*) { return false; }

bool platform_same_directory(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    return directory_identity(a, ia) && directory_identity(b, ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

bool platform_write_all(FileHandle handle, const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    if (platform_injected_failure(PlatformOp::WRITE)) {
        DWORD written = 0;
        WriteFile(to_handle(handle), p, DWORD(size / 2), &written, nullptr);
        errno = ENOSPC;
        SetLastError(ERROR_DISK_FULL);
        return false;
    }
    // One call writes at most 4 GiB - 1; a file writes all it is given or fails.
    while (size > 0) {
        DWORD chunk = size > 0x40000000u ? 0x40000000u : DWORD(size);
        DWORD written = 0;
        if (!WriteFile(to_handle(handle), p, chunk, &written, nullptr) || written == 0)
            return false;
        p += written;
        size -= written;
    }
    return true;
}

bool platform_close_file(FileHandle handle) { return CloseHandle(to_handle(handle)); }

namespace {

// A new file for writing, only when the name is free. CREATE_NEW reports a
// taken name as ERROR_FILE_EXISTS; access denied, a missing folder and the
// rest are failures.
NewNameResult create_new_file(const char* path, FileHandle* handle) {
    *handle = INVALID_FILE_HANDLE;
    std::wstring wide;
    if (!utf8_to_utf16(path, wide))
        return NewNameResult::FAILED;
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        *handle = reinterpret_cast<FileHandle>(h);
        return NewNameResult::DONE;
    }
    return GetLastError() == ERROR_FILE_EXISTS ? NewNameResult::NAME_TAKEN : NewNameResult::FAILED;
}

}  // namespace

bool platform_create_temp_file(const char* prefix, std::string* path, FileHandle* handle) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // The names need only differ; CREATE_NEW makes each one exclusive.
    static uint64_t state = GetTickCount64() * 6364136223846793005ull + GetCurrentProcessId();
    path->clear();
    *handle = INVALID_FILE_HANDLE;
    std::string name;
    if (!run_nothrow("platform_create_temp_file", [&] { name = std::string(prefix) + "XXXXXX"; })) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    char* suffix = &name[name.size() - 6];
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (int i = 0; i < 6; ++i) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            suffix[i] = letters[(state >> 33) % (sizeof letters - 1)];
        }
        NewNameResult result = create_new_file(name.c_str(), handle);
        if (result == NewNameResult::DONE) {
            path->swap(name);
            return true;
        }
        if (result == NewNameResult::FAILED)
            return false;
    }
    return false;
}

bool platform_sync_file(FileHandle handle) {
    if (injected_failure(PlatformOp::SYNC_FILE))
        return false;
    return FlushFileBuffers(to_handle(handle));
}

bool platform_rename_file(const char* from, const char* to) {
    if (injected_failure(PlatformOp::RENAME))
        return false;
    std::wstring wide_from, wide_to;
    // Write-through: the call returns once the move is on the disk.
    return utf8_to_utf16(from, wide_from) && utf8_to_utf16(to, wide_to) &&
           MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

NewNameResult platform_move_to_free_name(const char* from, const char* to) {
    if (injected_failure(PlatformOp::RENAME))
        return NewNameResult::FAILED;
    std::wstring wide_from, wide_to;
    if (!utf8_to_utf16(from, wide_from) || !utf8_to_utf16(to, wide_to))
        return NewNameResult::FAILED;
    // Without MOVEFILE_REPLACE_EXISTING the move refuses a taken name, with
    // ERROR_ALREADY_EXISTS (ERROR_FILE_EXISTS on some file systems).
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_WRITE_THROUGH))
        return NewNameResult::DONE;
    DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? NewNameResult::NAME_TAKEN
                                                                       : NewNameResult::FAILED;
}

const char* platform_last_error() {
    static char text[512];
    DWORD code = GetLastError();
    wchar_t wide[256];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length =
        FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), wide, 256, nullptr);
    if (length == 0)
        length = FormatMessageW(flags, nullptr, code, 0, wide, 256, nullptr);
    // The system's texts end with a full stop and a line end.
    while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' || wide[length - 1] == L'.'))
        --length;
    int bytes =
        length ? WideCharToMultiByte(CP_UTF8, 0, wide, int(length), text, sizeof text - 1, nullptr, nullptr) : 0;
    if (bytes <= 0)
        snprintf(text, sizeof text, "system error %lu", (unsigned long)code);
    else
        text[bytes] = '\0';
    return text;
}

namespace {

std::string with_trailing_separator(const wchar_t* folder) {
    std::string path;
    if (!utf16_to_utf8(folder, path) || path.empty())
        return "";
    if (path.back() != '\\')
        path += '\\';
    return path;
}

}  // namespace

std::string platform_desktop_directory() {
    wchar_t folder[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, folder) < 0)
        return "";
    std::string path;
    run_nothrow("platform_desktop_directory", [&] { path = with_trailing_separator(folder); });
    return path;
}

std::string platform_temp_directory() {
    // TMP, TEMP or the user's profile, as Windows chooses; at most MAX_PATH + 1.
    wchar_t folder[MAX_PATH + 2];
    DWORD length = GetTempPathW(MAX_PATH + 2, folder);
    if (length == 0 || length > MAX_PATH + 1)
        return "";
    std::string path;
    run_nothrow("platform_temp_directory", [&] { path = with_trailing_separator(folder); });
    return path;
}

std::string platform_base_directory() {
    std::string path;
    // A path may be longer than MAX_PATH; the buffer grows until it fits.
    run_nothrow("platform_base_directory", [&] {
        for (DWORD size = MAX_PATH; size <= 32768 * 2; size *= 2) {
            std::wstring module(size, L'\0');
            DWORD length = GetModuleFileNameW(nullptr, &module[0], size);
            if (length == 0)
                return;
            if (length < size) {
                module.resize(length);
                size_t slash = module.find_last_of(L"\\/");
                if (slash == std::wstring::npos)
                    return;
                module.resize(slash + 1);
                if (!utf16_to_utf8(module.c_str(), path))
                    path.clear();
                return;
            }
        }
    });
    return path;
}

const char* platform_name() { return "Win32"; }

double platform_dpi_scale() {
    // Only a system that knows DPI awareness reports a real DPI; the function
    // is looked up, never called: the programs' manifest
    // (cmake/windows.manifest) declares them DPI-aware, without which Windows
    // 8.1 and later answer 96 dpi here and stretch the window.
    HMODULE user32 = GetModuleHandleW(L"USER32.DLL");
    if (!user32 || !GetProcAddress(user32, "SetProcessDPIAware"))
        return 1.0;
    HDC screen = GetDC(nullptr);
    if (!screen)
        return 1.0;
    int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

char** platform_utf8_arguments(int* argc, char** argv) {
    // Made once, at the start, and kept until the process ends.
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return argv;
    bool converted = run_nothrow("platform_utf8_arguments", [&] {
        pointers.clear();
        arguments.assign(size_t(count), std::string());
        for (int i = 0; i < count; ++i)
            if (!utf16_to_utf8(wide[i], arguments[i]))
                return;
        for (std::string& argument : arguments)
            pointers.push_back(&argument[0]);
        pointers.push_back(nullptr);
    });
    LocalFree(wide);
    if (!converted || pointers.size() != size_t(count) + 1)
        return argv;
    *argc = count;
    return pointers.data();
}

}  // namespace talvik
