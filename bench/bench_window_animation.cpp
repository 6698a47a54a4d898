// The real executable animating under a private Xvfb: CPU time and frames
// per second of a looping 100 x 100 square and of the demo's sliding
// screen change, and the latency from an XTEST key press to the script's
// key handler during the animation. Each figure is measured with the
// paced loop and, beside it, with the paced loop presenting through OpenGL
// (SDL_RENDER_DRIVER=opengl; llvmpipe under Xvfb) and with the polling loop
// (TALVIK_BUSY_LOOP), which is how the loop ran animations before it paced
// its frames; the square also beside LOVE 11 (Debian's love) drawing the
// same square, when it is installed. A figure that cannot be measured is
// printed as "skipped" with the reason, and the program then fails.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>

#include "bench/WindowBenchSupport.h"
#include "tests/support/Xvfb.h"

namespace {

const char* SQUARE_SCRIPT = R"(
function setup()
    application:create_window_size_border(800, 600)
    local w = application:get_window()
    local x, frames = 0, 0
    w:set_draw_func(function(cr)
        frames = frames + 1
        cr:set_source_rgb(0.9, 0.5, 0.1)
        cr:rectangle(x, 250, 100, 100)
        cr:fill()
    end)
    local function loop()
        w:start_animation_timer(2000, function(p)
            w:invalidate({left = x, top = 250, width = 100, height = 100})
            x = math.floor(p * 700)
            w:invalidate({left = x, top = 250, width = 100, height = 100})
        end, function(reason) if reason == "finished" then loop() end end)
    end
    loop()
    w:set_timer(500, function() Log.info("frames " .. frames) end)
    w:set_key_down_handler(function(name) Log.info("key " .. name) end)
    w:invalidate()
end
)";

// The same square in LOVE's own loop, which draws every frame.
const char* LOVE_SQUARE_SCRIPT = R"(
local x, frames, t, reported = 0, 0, 0, 0
function love.load() love.window.setMode(800, 600) love.window.setTitle("Talvik") end
function love.update(dt)
    t = t + dt
    x = math.floor((t % 2) / 2 * 700)
    if t - reported >= 0.5 then
        reported = t
        print("frames " .. frames)
        io.stdout:flush()
    end
end
function love.draw()
    frames = frames + 1
    love.graphics.setColor(0.9, 0.5, 0.1)
    love.graphics.rectangle("fill", x, 250, 100, 100)
end
function love.keypressed(key) print("key " .. key:upper()) io.stdout:flush() end
)";

const char* LOVE_PATH = "/usr/bin/love";

// The child's output lines, each with the time it arrived.
class LineReader {
public:
    explicit LineReader(int fd) : m_fd(fd) { fcntl(fd, F_SETFL, O_NONBLOCK); }
    // The next line containing text, and its arrival time; "" after the wait.
    std::string wait_for(const std::string& text, int max_wait_ms, double* at = nullptr) {
        double deadline = bench::now_ms() + max_wait_ms;
        for (;;) {
            size_t nl;
            while ((nl = m_buffer.find('\n')) != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                if (line.find(text) != std::string::npos) {
                    if (at)
                        *at = m_arrival;
                    return line;
                }
            }
            double left = deadline - bench::now_ms();
            if (left <= 0)
                return "";
            pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, int(left) + 1) <= 0)
                continue;
            m_arrival = bench::now_ms();
            char chunk[4096];
            ssize_t n = read(m_fd, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            m_buffer.append(chunk, size_t(n));
        }
    }

    // Forgets every line that has arrived so far.
    void drain() {
        char chunk[4096];
        while (read(m_fd, chunk, sizeof chunk) > 0) {
        }
        m_buffer.clear();
    }

private:
    int m_fd;
    std::string m_buffer;
    double m_arrival = 0;
};

// A windowed program, its output read line by line.
class Runtime {
public:
    Runtime(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = bench::spawn(argv, env, fds[1]);
        close(fds[1]);
        m_reader = new LineReader(fds[0]);
        m_fd = fds[0];
    }
    ~Runtime() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            usleep(200000);
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        delete m_reader;
        if (m_fd >= 0)
            close(m_fd);
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    pid_t pid() const { return m_pid; }
    LineReader& lines() { return *m_reader; }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    LineReader* m_reader = nullptr;
};

struct Figures {
    std::string failure;  // why nothing was measured; empty when it was
    double cpu_percent = 0;
    double server_cpu_percent = 0;  // the X server's, presenting the frames
    double fps = 0;
    double latency_median_ms = 0;
    double latency_max_ms = 0;
};

Figures failed(const std::string& why) {
    Figures f;
    f.failure = why;
    return f;
}

void focus_window(const std::string& display) {
    bench::run({"/usr/bin/timeout", "20", "/usr/bin/xdotool", "search", "--sync", "--name", "^Talvik$", "windowfocus",
                "--sync"},
               {"DISPLAY=" + display});
}

void press(Display* x, KeySym key, bool down) {
    XTestFakeKeyEvent(x, XKeysymToKeycode(x, key), down ? True : False, 0);
    XFlush(x);
}

long frames_of(const std::string& line) {
    size_t at = line.find("frames ");
    return at == std::string::npos ? -1 : atol(line.c_str() + at + 7);
}

Figures measure_square(const std::vector<std::string>& argv, const std::vector<std::string>& env, Display* x,
                       const std::string& display, pid_t server) {
    Figures f;
    Runtime talvik(argv, env);
    if (talvik.pid() <= 0)
        return failed("could not start " + argv[0]);
    LineReader& lines = talvik.lines();
    if (lines.wait_for("frames", 20000).empty())
        return failed("no frame count from " + argv[0] + " within 20 s");
    focus_window(display);
    lines.wait_for("frames", 5000);  // warmed up
    double t0, t1;
    long n0 = frames_of(lines.wait_for("frames", 5000, &t0));
    double cpu0 = bench::cpu_seconds(talvik.pid());
    double server0 = bench::cpu_seconds(server);
    usleep(5000000);
    lines.drain();
    long n1 = frames_of(lines.wait_for("frames", 5000, &t1));
    double cpu1 = bench::cpu_seconds(talvik.pid());
    double server1 = bench::cpu_seconds(server);
    if (n0 < 0 || n1 < 0)
        return failed("the frame count stopped");
    if (cpu0 < 0 || cpu1 < 0 || server0 < 0 || server1 < 0)
        return failed("no CPU time in /proc");
    f.fps = double(n1 - n0) / ((t1 - t0) / 1000.0);
    f.cpu_percent = (cpu1 - cpu0) / ((t1 - t0) / 1000.0) * 100.0;
    f.server_cpu_percent = (server1 - server0) / ((t1 - t0) / 1000.0) * 100.0;

    std::vector<double> latencies;
    lines.drain();
    for (int i = 0; i < 31; i++) {
        double pressed = bench::now_ms();
        press(x, XK_a, true);
        double handled;
        if (lines.wait_for("key A", 2000, &handled).empty())
            return failed("a key press did not reach the handler within 2 s");
        latencies.push_back(handled - pressed);
        press(x, XK_a, false);
        usleep(40000 + 7000 * (i % 5));  // off the frame rhythm
    }
    std::sort(latencies.begin(), latencies.end());
    f.latency_median_ms = latencies[latencies.size() / 2];
    f.latency_max_ms = latencies.back();
    return f;
}

// The demo's slide from the start screen to the first task, four times,
// each in a fresh runtime: the CPU time spent from the key press to the end
// of the slide over the time that took.
Figures measure_slide(const std::string& folder, const std::vector<std::string>& env, Display* x,
                      const std::string& display) {
    Figures f;
    double cpu = 0, elapsed = 0;
    for (int i = 0; i < 4; i++) {
        Runtime talvik({folder + "/talvik", "demo"}, env);
        LineReader& lines = talvik.lines();
        if (lines.wait_for("Screen: start", 20000).empty())
            return failed("the demo's start screen was not shown within 20 s");
        focus_window(display);
        usleep(300000);
        lines.drain();
        double c0 = bench::cpu_seconds(talvik.pid());
        double t0 = bench::now_ms(), t1;
        press(x, XK_Return, true);
        press(x, XK_Return, false);
        if (lines.wait_for("Screen: task1", 5000, &t1).empty())
            return failed("the slide to the first task did not end within 5 s");
        cpu += bench::cpu_seconds(talvik.pid()) - c0;
        elapsed += t1 - t0;
    }
    f.cpu_percent = cpu / (elapsed / 1000.0) * 100.0;
    return f;
}

bool write_file(const std::string& path, const char* text) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok;
}

// A folder with the runtime, the demo, the square packed as the base
// archive and the square as a LOVE game in "love/"; "" when it cannot be made.
std::string make_folder(const std::string& build) {
    char tmpl[] = "/tmp/talvik-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return "";
    std::string folder = tmpl;
    std::string source = folder + "/source";
    std::string love = folder + "/love";
    mkdir(source.c_str(), 0755);
    mkdir(love.c_str(), 0755);
    if (bench::run({"/bin/cp", build + "/talvik", build + "/data_demo.bin", folder}) != 0 ||
        !write_file(source + "/Talvik_main.lua", SQUARE_SCRIPT) ||
        !write_file(love + "/main.lua", LOVE_SQUARE_SCRIPT) ||
        bench::run({build + "/tools/pack/talvik-pack", "pack", source, folder + "/data_base.bin"}) != 0)
        return "";
    return folder;
}

void print_cpu_per_frame(const char* name, const Figures& f) {
    if (!f.failure.empty()) {
        printf("    %-15s skipped: %s\n", name, f.failure.c_str());
        return;
    }
    printf(
        "    %-15s CPU %5.1f%% of one core, X server %5.1f%%, %5.1f frames/s, CPU per frame %5.2f ms, "
        "key press to handler %.2f ms median (%.2f max of 31)\n",
        name, f.cpu_percent, f.server_cpu_percent, f.fps, f.cpu_percent * 10.0 / f.fps, f.latency_median_ms,
        f.latency_max_ms);
}

void print_cpu(const char* name, const Figures& f) {
    if (f.failure.empty())
        printf("    %-15s CPU %5.1f%% of one core\n", name, f.cpu_percent);
    else
        printf("    %-15s skipped: %s\n", name, f.failure.c_str());
}

}  // namespace

int main() {
    std::string build = bench::build_dir();
    if (access((build + "/talvik").c_str(), X_OK) != 0 || access((build + "/data_demo.bin").c_str(), R_OK) != 0) {
        fprintf(stderr, "window animation: needs %s/talvik and data_demo.bin\n", build.c_str());
        return 1;
    }
    XvfbServer xvfb(1024, 768);
    if (xvfb.display().empty()) {
        printf("window animation: skipped: no Xvfb\n");
        return 0;
    }
    Display* x = XOpenDisplay(xvfb.display().c_str());
    if (!x) {
        fprintf(stderr, "window animation: cannot open the display of Xvfb\n");
        return 1;
    }
    std::string folder = make_folder(build);
    if (folder.empty()) {
        fprintf(stderr, "window animation: cannot make the contest folder (copy, write or talvik-pack failed)\n");
        return 1;
    }
    std::vector<std::string> env = {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11"};
    std::vector<std::string> polling_env = env;
    polling_env.push_back("TALVIK_BUSY_LOOP=1");
    std::vector<std::string> gl_env = env;
    gl_env.push_back("SDL_RENDER_DRIVER=opengl");
    std::vector<std::string> talvik = {folder + "/talvik"};

    Figures square = measure_square(talvik, env, x, xvfb.display(), xvfb.pid());
    Figures square_gl = measure_square(talvik, gl_env, x, xvfb.display(), xvfb.pid());
    Figures square_polling = measure_square(talvik, polling_env, x, xvfb.display(), xvfb.pid());
    Figures square_love = access(LOVE_PATH, X_OK) == 0
                              ? measure_square({LOVE_PATH, folder + "/love"}, env, x, xvfb.display(), xvfb.pid())
                              : failed("LOVE 11 is not installed (Debian package love)");
    Figures slide = measure_slide(folder, env, x, xvfb.display());
    Figures slide_gl = measure_slide(folder, gl_env, x, xvfb.display());
    Figures slide_polling = measure_slide(folder, polling_env, x, xvfb.display());
    XCloseDisplay(x);
    bench::run({"/bin/rm", "-rf", folder});

    // Paced is the runtime as it ships; the OpenGL renderer presented every
    // frame before OpenGL on the CPU was noticed; polling is the old loop.
    printf("window animation under Xvfb, 800x600 window, video driver x11\n");
    printf("  looping 100x100 square, 5 s\n");
    print_cpu_per_frame("paced", square);
    print_cpu_per_frame("paced, OpenGL", square_gl);
    print_cpu_per_frame("polling", square_polling);
    print_cpu_per_frame("LOVE 11", square_love);
    if (square.failure.empty() && square_love.failure.empty())
        printf("    CPU per frame, paced / LOVE 11: %.2f\n",
               (square.cpu_percent / square.fps) / (square_love.cpu_percent / square_love.fps));
    printf("  demo sliding from the start screen to the first task, 4 slides\n");
    print_cpu("paced", slide);
    print_cpu("paced, OpenGL", slide_gl);
    print_cpu("polling", slide_polling);
    // LOVE missing is a skip; the runtime's own figures must be measured.
    for (const Figures* f : {&square, &square_gl, &square_polling, &slide, &slide_gl, &slide_polling})
        if (!f->failure.empty())
            return 1;
    return 0;
}
