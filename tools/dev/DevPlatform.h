// The few calls of the authors' kit that differ between systems.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvik {

long process_id();
// Runs the program (looked up in PATH) in the directory with the arguments
// and collects what it writes to standard output and error; false when it
// could not be started.
bool run_program(const std::vector<std::string>& argv, const std::string& directory, std::string& output);
// What the folder check says when luacheck, which finds unknown globals,
// could not be run: how to get it where there is one.
const char* luacheck_missing_note();

// Notices changes of files below a folder.
class FolderWatch {
public:
    FolderWatch() = default;
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    bool start(const std::string& folder);
    // True once something below the folder has changed since the last call;
    // never waits.
    bool changed();

private:
    intptr_t m_fd = -1;  // a descriptor on Linux, a change notification handle on Windows
    std::string m_folder;
    void add_folders(const std::string& folder);
};

}  // namespace talvik
