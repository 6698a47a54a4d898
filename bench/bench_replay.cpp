// talvik-dev replay of a 95-second session of the demo contest, headless
// at full speed: wall time beside the session's own length, without
// screenshots and with one every 100 ms of session time (950 PNG files).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Writes a recorded session and a copy of the demo contest into a fresh temporary folder, then
// times whole runs of the replay program on them. Each run is a child process started by run, so
// the figures include its start-up and exit. best_of keeps the fastest run and ends the benchmark
// when one fails. The folder is removed at the end.
extern char** environ;

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// After the two header lines and the start time, each line begins with its time in ms. The last
// one, 95000, is the length main divides by and the source of the 950 screenshots (95000 / 100),
// so the three must change together.
const char SESSION[] =
    "talvik-session 1\nseed 1\nstart 1700000000\n"
    "100 move 400 330\n200 down 400 330 1\n250 up 400 330 1\n"
    "1000 key_down \"Tab\"\n1050 key_up \"Tab\"\n1500 text \"42\"\n"
    "2000 key_down \"Return\"\n2050 key_up \"Return\"\n"
    "60000 move 10 10\n95000 end\n";

// Runs the program with its output thrown away; its exit status.
int run(std::vector<std::string> argv) {
    // The pointers lead into the strings of argv, which is this function's own copy and outlives
    // the child's start. The list must end with a null pointer.
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, so callers need only compare with
    // 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double best_of(int runs, const std::vector<std::string>& argv) {
    double best = 1e300;
    for (int i = 0; i < runs; i++) {
        double start = now_ms();
        if (run(argv) != 0) {
            fprintf(stderr, "bench_replay: the replay failed\n");
            exit(1);
        }
        double took = now_ms() - start;
        if (took < best)
            best = took;
    }
    return best;
}

}  // namespace

int main() {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char dir_template[] = "/tmp/talvik-bench-replay-XXXXXX";
    if (!mkdtemp(dir_template))
        return 1;
    std::string dir = dir_template;
    std::string session = dir + "/s.tvr";
    FILE* f = fopen(session.c_str(), "wb");
    if (!f)
        return 1;
    fputs(SESSION, f);
    fclose(f);
    // A copy: the contest writes its result files beside its folder.
    std::string contest = dir + "/contest";
    if (run({"cp", "-R", std::string(TALVIK_SOURCE_DIR) + "/demo/contest", contest}) != 0)
        return 1;
    std::vector<std::string> plain = {TALVIK_DEV_EXE, "replay", contest, session, "--out-dir", dir};
    std::vector<std::string> shots = plain;
    shots.insert(shots.end(), {"--shots-every", "100"});
    double without = best_of(5, plain);
    double with = best_of(3, shots);
    printf("replay of a 95000 ms demo session: %.0f ms without screenshots, %.0f ms with 950 (best of 5 and 3 runs)\n",
           without, with);
    // A replay that takes 950 ms prints as 100x.
    printf("  session time per wall time: %.0fx and %.0fx\n", 95000 / without, 95000 / with);
    if (system(("rm -rf '" + dir + "'").c_str()) != 0)
        return 1;
    return 0;
}
