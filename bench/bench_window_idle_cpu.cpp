// CPU time of the real executable showing the demo's still start screen
// for 5 seconds: the waiting main loop against the same build polling
// without waiting (TALVIK_BUSY_LOOP). Runs under a private Xvfb, so that
// the X11 video driver blocks as it would on a desktop; without Xvfb it
// falls back to SDL's dummy driver.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string build_dir() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string exe = path;
    std::string bench_dir = exe.substr(0, exe.rfind('/'));
    return bench_dir.substr(0, bench_dir.rfind('/'));
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int keep_fd = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        (void)keep_fd;
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// Start of a private X server; returns ":N", or "" without one.
std::string start_xvfb(pid_t* pid) {
    int fds[2];
    if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0) return "";
    *pid = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                  "1024x768x24", "-nolisten", "tcp"},
                 {}, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return number.empty() ? "" : ":" + number;
}

// User + system CPU time of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = fopen(path.c_str(), "r");
    if (!f) return -1;
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    // Fields after the command name, which is in parentheses.
    const char* p = strrchr(buf, ')');
    if (!p) return -1;
    unsigned long utime = 0, stime = 0;
    int field = 2;
    for (const char* q = p + 1; *q && field < 15; q++) {
        if (*q == ' ') {
            field++;
            if (field == 14) utime = strtoul(q + 1, nullptr, 10);
            if (field == 15) stime = strtoul(q + 1, nullptr, 10);
        }
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double measure(const std::string& build, const std::vector<std::string>& env) {
    pid_t pid = spawn({build + "/talvik", "demo"}, env);
    sleep(2);  // start-up and the first frame
    double before = cpu_seconds(pid);
    sleep(5);
    double after = cpu_seconds(pid);
    kill(pid, SIGTERM);  // SDL turns it into a quit request
    waitpid(pid, nullptr, 0);
    return before < 0 || after < 0 ? -1 : (after - before) / 5.0 * 100.0;
}

}  // namespace

int main() {
    std::string build = build_dir();
    if (access((build + "/talvik").c_str(), X_OK) != 0 ||
        access((build + "/data_demo.bin").c_str(), R_OK) != 0) {
        fprintf(stderr, "needs %s/talvik and data_demo.bin\n", build.c_str());
        return 1;
    }
    pid_t xvfb = -1;
    std::string display = start_xvfb(&xvfb);
    std::vector<std::string> env;
    if (display.empty())
        env = {"SDL_VIDEODRIVER=dummy"};
    else
        env = {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11"};
    double waiting = measure(build, env);
    env.push_back("TALVIK_BUSY_LOOP=1");
    double polling = measure(build, env);
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    printf("demo start screen, still, 5 s, video driver %s\n",
           display.empty() ? "dummy (no Xvfb)" : "x11 under Xvfb");
    printf("  waiting loop: %6.2f%% of one core\n", waiting);
    printf("  polling loop: %6.2f%% of one core\n", polling);
    return 0;
}
