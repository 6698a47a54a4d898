/*
 * Runs talvik-dev's check as a child process, waits for it and turns its exit status into a yes or
 * no for the packer. run_folder_check looks for the program first, then hands its path to
 * run_check. If the program is not found or does not start, a warning is printed and packing goes
 * on; a status above zero stops it.
 */
#include "tools/pack/FolderCheckRun.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/Filesystem.h"
#include "base/Platform.h"
#include "base/Utf16_windows.h"

namespace talvik {

namespace {

// Installed beside this program, or in the build tree's tools\dev.
std::string find_talvik_dev() {
    std::string dir = platform_base_directory();
    if (dir.empty())
        dir = ".\\";
    // The names are appended with no separator, so dir must end in one, as the fallback does.
    for (const char* relative : {"talvik-dev.exe", "..\\dev\\talvik-dev.exe"})
        if (platform_path_exists((dir + relative).c_str()))
            return dir + relative;
    return "";
}

// The check's exit status, or -1 with the system's error code when it did
// not start.
long run_check(const std::string& dev, const char* folder, DWORD* error) {
    std::wstring program, line;
    // Neither conversion is a system call that ends in GetLastError here, so the error code is set
    // by hand.
    if (!utf8_to_utf16(dev.c_str(), program) || !command_line_utf16({dev, "check", "--for-pack", folder}, line)) {
        *error = ERROR_NO_UNICODE_TRANSLATION;
        return -1;
    }
    // Standard output is the packer's own: the report goes to standard error.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    // With this flag the child takes all three handles from startup, so standard input has to be
    // passed on as well.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdError = startup.hStdOutput;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, hence the writable buffer; TRUE lets the
    // child inherit the standard handles.
    if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        *error = GetLastError();
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Stays 1, a failed check, if the exit status cannot be read.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return long(status);
}

}  // namespace

bool run_folder_check(const char* folder) {
    std::string dev = find_talvik_dev();
    if (dev.empty()) {
        fprintf(stderr,
                "talvik-pack: warning: talvik-dev.exe is not beside talvik-pack.exe: the folder is not checked\n");
        return true;
    }
    fflush(stderr);
    DWORD error = 0;
    long status = run_check(dev, folder, &error);
    if (status < 0) {
        fprintf(stderr, "talvik-pack: warning: cannot start %s (Windows error %lu): the folder is not checked\n",
                dev.c_str(), static_cast<unsigned long>(error));
        return true;
    }
    if (status == 0)
        return true;
    fprintf(stderr, "talvik-pack: not packed: the check found errors (give --no-check to pack anyway)\n");
    return false;
}

}  // namespace talvik
