// The real executable animating under a private Xvfb: CPU time and frames
// per second of a looping 100 x 100 square and of the demo's sliding
// screen change, and the latency from an XTEST key press to the script's
// key handler during the animation. Each figure is measured with the
// paced loop and, beside it, with the paced loop presenting through OpenGL
// (SDL_RENDER_DRIVER=opengl; llvmpipe under Xvfb) and with the polling loop
// (TALVIK_BUSY_LOOP), which is how the loop ran animations before it paced
// its frames.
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

// The runtime in a folder of its own, its output read line by line.
class Runtime {
public:
    Runtime(const std::string& folder, const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        std::vector<std::string> argv = {folder + "/talvik"};
        argv.insert(argv.end(), args.begin(), args.end());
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
    double cpu_percent = -1;
    double server_cpu_percent = -1;  // the X server's, presenting the frames
    double fps = -1;
    double latency_median_ms = -1;
    double latency_max_ms = -1;
};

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

Figures measure_square(const std::string& folder, const std::vector<std::string>& env, Display* x,
                       const std::string& display, pid_t server) {
    Figures f;
    Runtime talvik(folder, {}, env);
    LineReader& lines = talvik.lines();
    if (lines.wait_for("frames", 20000).empty())
        return f;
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
    if (n0 < 0 || n1 < 0 || cpu0 < 0 || cpu1 < 0)
        return f;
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
            return f;
        latencies.push_back(handled - pressed);
        press(x, XK_a, false);
        usleep(40000 + 7000 * (i % 5));  // off the frame rhythm
    }
    std::sort(latencies.begin(), latencies.end());
    f.latency_median_ms = latencies[latencies.size() / 2];
    f.latency_max_ms = latencies.back();
    return f;
}

// The demo's screen change, both ways, four times: the CPU time spent from
// each key press to the end of its slide over the time that took.
Figures measure_slide(const std::string& folder, const std::vector<std::string>& env, Display* x,
                      const std::string& display) {
    Figures f;
    Runtime talvik(folder, {"demo"}, env);
    LineReader& lines = talvik.lines();
    if (lines.wait_for("Start screen shown", 20000).empty())
        return f;
    focus_window(display);
    usleep(300000);
    lines.drain();
    double cpu = 0, elapsed = 0;
    for (int i = 0; i < 8; i++) {
        bool to_task = i % 2 == 0;
        double c0 = bench::cpu_seconds(talvik.pid());
        double t0 = bench::now_ms(), t1;
        press(x, to_task ? XK_Return : XK_Escape, true);
        press(x, to_task ? XK_Return : XK_Escape, false);
        if (lines.wait_for(to_task ? "Screen: task" : "Screen: start", 5000, &t1).empty())
            return f;
        cpu += bench::cpu_seconds(talvik.pid()) - c0;
        elapsed += t1 - t0;
        usleep(300000);
    }
    f.cpu_percent = cpu / (elapsed / 1000.0) * 100.0;
    return f;
}

std::string make_folder(const std::string& build) {
    char tmpl[] = "/tmp/talvik-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return "";
    std::string folder = tmpl;
    bench::run({"/bin/cp", build + "/talvik", build + "/data_demo.bin", folder});
    std::string source = folder + "/source";
    mkdir(source.c_str(), 0755);
    FILE* script = fopen((source + "/Talvik_main.lua").c_str(), "w");
    if (!script)
        return "";
    fputs(SQUARE_SCRIPT, script);
    fclose(script);
    bench::run({build + "/tools/talvik-pack", "pack", source, folder + "/data_base.bin"});
    return folder;
}

// Each figure of the default renderer beside the same with the OpenGL
// renderer (which presented every frame before OpenGL on the CPU was
// noticed) and with the polling loop.
void print(const char* what, const Figures& paced, const Figures& gl, const Figures& polling, bool square) {
    printf("  %s\n", what);
    printf("    CPU:            paced %6.1f%% of one core   paced, OpenGL %6.1f%%   polling %6.1f%%\n",
           paced.cpu_percent, gl.cpu_percent, polling.cpu_percent);
    if (!square)
        return;
    printf("    X server CPU:   paced %6.1f%%               paced, OpenGL %6.1f%%   polling %6.1f%%\n",
           paced.server_cpu_percent, gl.server_cpu_percent, polling.server_cpu_percent);
    printf("    frames/s:       paced %6.1f               paced, OpenGL %6.1f    polling %6.1f\n", paced.fps, gl.fps,
           polling.fps);
    printf("    CPU per frame:  paced %6.2f ms            paced, OpenGL %6.2f ms polling %6.2f ms\n",
           paced.cpu_percent * 10.0 / paced.fps, gl.cpu_percent * 10.0 / gl.fps,
           polling.cpu_percent * 10.0 / polling.fps);
    printf(
        "    key press to handler, median (max) of 31: paced %.2f (%.2f) ms   paced, OpenGL "
        "%.2f (%.2f) ms   polling %.2f (%.2f) ms\n",
        paced.latency_median_ms, paced.latency_max_ms, gl.latency_median_ms, gl.latency_max_ms,
        polling.latency_median_ms, polling.latency_max_ms);
}

}  // namespace

int main() {
    std::string build = bench::build_dir();
    if (access((build + "/talvik").c_str(), X_OK) != 0 || access((build + "/data_demo.bin").c_str(), R_OK) != 0) {
        fprintf(stderr, "needs %s/talvik and data_demo.bin\n", build.c_str());
        return 1;
    }
    XvfbServer xvfb(1024, 768);
    if (xvfb.display().empty()) {
        printf("window animation: skipped, no Xvfb\n");
        return 0;
    }
    Display* x = XOpenDisplay(xvfb.display().c_str());
    if (!x)
        return 1;
    std::string folder = make_folder(build);
    std::vector<std::string> env = {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11"};
    std::vector<std::string> polling_env = env;
    polling_env.push_back("TALVIK_BUSY_LOOP=1");
    std::vector<std::string> gl_env = env;
    gl_env.push_back("SDL_RENDER_DRIVER=opengl");

    Figures square = measure_square(folder, env, x, xvfb.display(), xvfb.pid());
    Figures square_gl = measure_square(folder, gl_env, x, xvfb.display(), xvfb.pid());
    Figures square_polling = measure_square(folder, polling_env, x, xvfb.display(), xvfb.pid());
    Figures slide = measure_slide(folder, env, x, xvfb.display());
    Figures slide_gl = measure_slide(folder, gl_env, x, xvfb.display());
    Figures slide_polling = measure_slide(folder, polling_env, x, xvfb.display());
    XCloseDisplay(x);
    bench::run({"/bin/rm", "-rf", folder});

    printf("window animation under Xvfb, 800x600 window, video driver x11\n");
    print("looping 100x100 square, 5 s", square, square_gl, square_polling, true);
    print("demo sliding screen change, 8 slides of 450 ms", slide, slide_gl, slide_polling, false);
    return 0;
}
