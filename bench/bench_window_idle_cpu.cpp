// CPU time of the real executable showing the demo's still start screen
// for 5 seconds: the waiting main loop against the same build polling
// without waiting (TALVIK_BUSY_LOOP). Runs under a private Xvfb, so that
// the X11 video driver blocks as it would on a desktop; without Xvfb it
// falls back to SDL's dummy driver.
#include "bench/WindowBenchSupport.h"
#include "tests/support/Xvfb.h"

namespace {

double measure(const std::string& build, const std::vector<std::string>& env) {
    pid_t pid = bench::spawn({build + "/talvik", "demo"}, env);
    sleep(2);  // start-up and the first frame
    double before = bench::cpu_seconds(pid);
    sleep(5);
    double after = bench::cpu_seconds(pid);
    kill(pid, SIGTERM);  // a quit request
    waitpid(pid, nullptr, 0);
    return before < 0 || after < 0 ? -1 : (after - before) / 5.0 * 100.0;
}

}  // namespace

int main() {
    std::string build = bench::build_dir();
    if (access((build + "/talvik").c_str(), X_OK) != 0 || access((build + "/data_demo.bin").c_str(), R_OK) != 0) {
        fprintf(stderr, "needs %s/talvik and data_demo.bin\n", build.c_str());
        return 1;
    }
    XvfbServer xvfb(1024, 768);
    std::vector<std::string> env;
    if (xvfb.display().empty())
        env = {"SDL_VIDEODRIVER=dummy"};
    else
        env = {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11"};
    double waiting = measure(build, env);
    env.push_back("TALVIK_BUSY_LOOP=1");
    double polling = measure(build, env);
    printf("demo start screen, still, 5 s, video driver %s\n",
           xvfb.display().empty() ? "dummy (no Xvfb)" : "x11 under Xvfb");
    printf("  waiting loop: %6.2f%% of one core\n", waiting);
    printf("  polling loop: %6.2f%% of one core\n", polling);
    return 0;
}
