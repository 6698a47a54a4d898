#include "tools/pack/FolderCheckRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Filesystem.h"

namespace talvik {

namespace {

// The child's status when talvik-dev could not be started (the shells' own).
const int CHECK_NOT_STARTED = 127;

// Installed beside this program, or in the build tree's tools/dev.
std::string find_talvik_dev() {
    std::string dir = platform_base_directory();
    if (dir.empty())
        dir = "./";
    for (const char* relative : {"talvik-dev", "../dev/talvik-dev"}) {
        std::string path = dir + relative;
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

}  // namespace

bool run_folder_check(const char* folder) {
    std::string dev = find_talvik_dev();
    if (dev.empty()) {
        fprintf(stderr, "talvik-pack: warning: talvik-dev is not beside talvik-pack: the folder is not checked\n");
        return true;
    }
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "talvik-pack: warning: cannot start %s (%s): the folder is not checked\n", dev.c_str(),
                strerror(errno));
        return true;
    }
    if (pid == 0) {
        // Standard output is the packer's own: the report goes to standard error.
        dup2(2, 1);
        execl(dev.c_str(), dev.c_str(), "check", "--for-pack", folder, static_cast<char*>(nullptr));
        fprintf(stderr, "talvik-pack: warning: cannot start %s (%s): the folder is not checked\n", dev.c_str(),
                strerror(errno));
        _exit(CHECK_NOT_STARTED);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == CHECK_NOT_STARTED))
        return true;
    fprintf(stderr, "talvik-pack: not packed: the check found errors (give --no-check to pack anyway)\n");
    return false;
}

}  // namespace talvik
