// The test helpers that start programs and touch folders, for Windows.
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <random>
#include <system_error>

#include <windows.h>

#include "base/Utf16_windows.h"

using namespace talvik;

namespace fs = std::filesystem;

namespace {

// A text that is not UTF-8 marks the test failed without stopping it; the caller still gets a
// string back.
std::wstring wide(const std::string& text) {
    std::wstring out;
    if (!utf8_to_utf16(text.c_str(), out))
        ADD_FAILURE() << "not UTF-8: " << text;
    return out;
}

// This process's environment with the extra "NAME=value" entries put in
// place of the ones of the same name, as a block for CreateProcessW.
std::wstring environment_block(const std::vector<std::string>& extra_env) {
    std::vector<std::wstring> entries;
    wchar_t* current = GetEnvironmentStringsW();
    // The block is a run of NUL-terminated strings closed by an empty one, so each step skips a
    // string and its terminator, and a NUL where an entry would begin ends the loop.
    for (const wchar_t* p = current; p && *p; p += wcslen(p) + 1)
        entries.emplace_back(p);
    FreeEnvironmentStringsW(current);
    for (const std::string& entry : extra_env) {
        std::wstring added = wide(entry);
        // The name keeps its '=' so that only whole names match: "TMP=C:\x" gives "TMP=", which
        // replaces "Tmp=D:\y" but leaves "TMPDIR=D:\y" alone. Case is ignored, as Windows does for
        // variable names.
        std::wstring name = added.substr(0, added.find(L'=') + 1);
        for (auto it = entries.begin(); it != entries.end();)
            it = _wcsnicmp(it->c_str(), name.c_str(), name.size()) == 0 ? entries.erase(it) : it + 1;
        // Added entries join the list that the next ones are compared with, so of two extras with
        // the same name the later wins.
        entries.push_back(added);
    }
    std::wstring block;
    for (const std::wstring& entry : entries)
        block += entry + L'\0';
    // "A=1" and "B=2" become "A=1\0B=2\0\0": the second NUL at the end tells CreateProcessW that
    // the block is over.
    block += L'\0';
    return block;
}

// Text written in text mode has CRLF line ends here.
std::string without_carriage_returns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Only a CR directly before an LF goes: "a\r\nb\rc" becomes "a\nb\rc", and a CR at the very
    // end stays.
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

}  // namespace

const bool BACKSLASH_SEPARATES = true;
const bool SHOWS_FAILURE_MESSAGES = true;

std::vector<std::string> temp_folder_environment(const std::string& folder) {
    return {"TMP=" + folder, "TEMP=" + folder};
}
const char POINTER_PREFIX[] = "";
const char PATH_SEPARATOR[] = "\\";

std::string read_text_file(const std::string& path) { return without_carriage_returns(read_file(path)); }

void set_env(const std::string& name, const std::string& value) { _putenv_s(name.c_str(), value.c_str()); }

void unset_env(const std::string& name) {
    // An empty value removes the variable.
    _putenv_s(name.c_str(), "");
}

bool make_symlink(const std::string& target, const std::string& link_path) {
    // Windows fixes at creation whether a link leads to a file or a folder, so the target's
    // attributes choose the flag, and the target should exist by then.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (GetFileAttributesW(wide(target).c_str()) & FILE_ATTRIBUTE_DIRECTORY)
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return CreateSymbolicLinkW(wide(link_path).c_str(), wide(target).c_str(), flags);
}

void release_font_caches() {}

TempDir::TempDir() {
    wchar_t folder[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, folder);
    std::string base;
    if (n == 0 || !utf16_to_utf8(folder, base))
        ADD_FAILURE() << "no temporary folder";
    while (!base.empty() && (base.back() == '\\' || base.back() == '/'))
        base.pop_back();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = base + "\\talvik-test-" + std::to_string(random() % 100000000u);
        // CreateDirectoryW fails on a name that exists, so success means the folder is new and
        // belongs to this object; after a failure another number is tried.
        if (CreateDirectoryW(wide(candidate).c_str(), nullptr)) {
            m_path = candidate;
            return;
        }
    }
    ADD_FAILURE() << "cannot create a folder below " << base;
}

TempDir::~TempDir() {
    // Errors go into this variable because a destructor must not throw. increment() sets it anew,
    // so a file whose permissions cannot be changed does not end the walk.
    std::error_code error;
    fs::path root = fs::u8path(m_path);
    // Read-only files made by tests must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::end(it); it.increment(error))
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
    fs::remove_all(root, error);
}

// Wine runs as the Unix user, and the tests as root, who writes anywhere;
// Windows' read-only attribute does not keep files out of a folder.
ReadOnlyFolder::ReadOnlyFolder(const std::string& path) : m_path(path) { make_dirs(path); }

ReadOnlyFolder::~ReadOnlyFolder() {}

bool mount_own_disk(const std::string&, const char*, bool) { return false; }

void unmount_own_disk(const std::string&) {}

bool path_exists(const std::string& path) { return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void make_dirs(const std::string& path) {
    std::error_code error;
    // An existing folder is no error; a real failure is dropped here and shows only in later use.
    fs::create_directories(fs::u8path(path), error);
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::vector<std::string>& extra_env, const std::string& errors_path) {
    RunResult result;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        return result;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE errors = write_end;
    if (!errors_path.empty()) {
        errors = CreateFileW(wide(errors_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (errors == INVALID_HANDLE_VALUE) {
            CloseHandle(read_end);
            CloseHandle(write_end);
            return result;
        }
    }

    std::wstring line;
    if (!command_line_utf16(argv, line))
        ADD_FAILURE() << "an argument is not UTF-8";
    std::wstring environment = environment_block(extra_env);
    std::wstring directory = wide(cwd);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = write_end;
    startup.hStdError = errors;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, hence the pointer to the string's own
    // buffer.
    bool started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                  &environment[0], cwd.empty() ? nullptr : directory.c_str(), &startup, &process);
    // This process's copy of the writing end must go before reading starts: the pipe ends only
    // when the last such handle closes, and ReadFile would wait for ever. Without an errors_path,
    // errors is the same handle and must not be closed twice.
    CloseHandle(write_end);
    if (errors != write_end)
        CloseHandle(errors);
    if (!started) {
        CloseHandle(read_end);
        // A shell reports 127 for a command it cannot find; a pipe or errors file that could not
        // be made leaves -1 instead.
        result.status = 127;
        return result;
    }
    char chunk[4096];
    DWORD n = 0;
    // Reading comes before waiting for the exit: a pipe holds a limited amount, and a child that
    // filled it would block while this process waited for it.
    while (ReadFile(read_end, chunk, sizeof chunk, &n, nullptr) && n > 0)
        result.output.append(chunk, n);
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // An abort ends a Windows process with status 3.
    result.status = int(code);
    // Done on the whole output, since a CR and its LF may fall into two chunks.
    result.output = without_carriage_returns(result.output);
    return result;
}

std::string copy_program(const std::string& program, const std::string& folder, const std::string& name) {
    std::string copy = folder + "\\" + name + ".exe";
    write_file(copy, read_file(program));
    return copy;
}
