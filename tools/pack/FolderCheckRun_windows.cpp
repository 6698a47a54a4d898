#include "tools/pack/FolderCheckRun.h"

#include <io.h>
#include <process.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/Filesystem.h"

namespace talvik {

bool run_folder_check(const char* folder) {
    char* base = base_directory();
    std::string dir = base ? base : ".\\";
    free(base);
    // Installed beside this program, or in the build tree's tools\dev.
    std::string dev;
    for (const char* relative : {"talvik-dev.exe", "..\\dev\\talvik-dev.exe"})
        if (dev.empty() && _access((dir + relative).c_str(), 0) == 0)
            dev = dir + relative;
    if (dev.empty()) {
        fprintf(stderr, "talvik-pack: warning: talvik-dev is not beside talvik-pack: the folder is not checked\n");
        return true;
    }
    fflush(stderr);
    // The spawned program's arguments are joined into one command line.
    std::string quoted = "\"" + std::string(folder) + "\"";
    intptr_t status = _spawnl(_P_WAIT, dev.c_str(), "talvik-dev", "check", "--for-pack", quoted.c_str(), nullptr);
    if (status == 0)
        return true;
    fprintf(stderr, "talvik-pack: not packed: the check found errors (give --no-check to pack anyway)\n");
    return false;
}

}  // namespace talvik
