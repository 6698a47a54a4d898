/*
 * Runs programs with their output captured and watches a folder tree through a change notification
 * handle. run_program() gives the child one pipe for output and errors, reads it until the writers
 * are gone and then waits for the exit. In FolderWatch, start() opens the handle and changed()
 * polls it and arms it again.
 */
#include "tools/dev/DevPlatform.h"

#include <windows.h>

#include "base/Utf16_windows.h"

namespace talvik {

long process_id() { return long(GetCurrentProcessId()); }

bool run_program(const std::vector<std::string>& argv, const std::string& directory, std::string& output) {
    // CreateProcessW may write into the command line it is given, so line has to be a modifiable
    // buffer.
    std::wstring line, folder;
    if (!command_line_utf16(argv, line) || !utf8_to_utf16(directory.c_str(), folder))
        return false;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        return false;
    // The pipe was made with both ends inheritable; the child should get only the write end.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process = {};
    // With no application name the program is looked up in PATH.
    bool started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    // Closed whether or not the process started. If it stayed open here, ReadFile would never see
    // the pipe break and the loop would not end.
    CloseHandle(write_end);
    if (started) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0)
            output.append(buffer, n);
        // Waiting only after the output is drained avoids a deadlock with a child blocked on a
        // full pipe.
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    CloseHandle(read_end);
    return started;
}

// -1 marks a watch that was never started, and has the same bits as INVALID_HANDLE_VALUE.
FolderWatch::~FolderWatch() {
    if (m_fd != -1)
        FindCloseChangeNotification(reinterpret_cast<HANDLE>(m_fd));
}

// Windows tells that something below the folder changed, not what: editors'
// swap files count too.
bool FolderWatch::start(const std::string& folder) {
    m_folder = folder;
    std::wstring wide;
    if (!utf8_to_utf16(folder.c_str(), wide))
        return false;
    // TRUE extends the notification to the whole tree, including folders made later.
    HANDLE h = FindFirstChangeNotificationW(wide.c_str(), TRUE,
                                            FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    m_fd = reinterpret_cast<intptr_t>(h);
    return true;
}

bool FolderWatch::changed() {
    if (m_fd == -1)
        return false;
    HANDLE h = reinterpret_cast<HANDLE>(m_fd);
    bool any = false;
    // A timeout of 0 only polls. FindNextChangeNotification arms the handle again, and changes
    // that came in meanwhile can signal it at once, so the loop goes on until it is quiet and
    // several changes give one true.
    while (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
        any = true;
        if (!FindNextChangeNotification(h))
            break;
    }
    return any;
}

// Nothing to add, as the one handle already covers the subfolders.
void FolderWatch::add_folders(const std::string&) {}

// luacheck is a Linux program here: there is nothing to install.
const char* luacheck_missing_note() {
    return "unknown globals are not checked: that check (luacheck) runs on Linux only";
}

}  // namespace talvik
