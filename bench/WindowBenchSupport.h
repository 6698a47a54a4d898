// What the window benchmarks share: the build folder, child programs, the
// CPU time of a process, and a clock (their X server is the tests' own).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/Xvfb.h"

namespace bench {

// The build folder: this program lives in <build>/bench.
inline std::string build_dir() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string exe = path;
    std::string bench_dir = exe.substr(0, exe.rfind('/'));
    return bench_dir.substr(0, bench_dir.rfind('/'));
}

// Starts a program with the extra environment; its standard output and
// error go to out_fd, or to /dev/null when out_fd is -1.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd = -1,
                   const std::string& cwd = "") {
    pid_t pid = fork();
    if (pid == 0) {
        int out = out_fd >= 0 ? out_fd : open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(out, 2);
        exec_in_child(argv, cwd, env);
    }
    return pid;
}

inline int run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    pid_t pid = spawn(argv, env);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// User + system CPU time of a process and its threads, in seconds.
inline double cpu_seconds(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return -1;
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // Fields after the command name, which is in parentheses.
    const char* p = strrchr(buf, ')');
    if (!p)
        return -1;
    unsigned long utime = 0, stime = 0;
    int field = 2;
    for (const char* q = p + 1; *q && field < 15; q++) {
        if (*q == ' ') {
            field++;
            if (field == 14)
                utime = strtoul(q + 1, nullptr, 10);
            if (field == 15)
                stime = strtoul(q + 1, nullptr, 10);
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

inline double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace bench
