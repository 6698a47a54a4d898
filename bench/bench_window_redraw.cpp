// The cost of a redraw of one 64 x 64 dirty rectangle against a redraw of
// the whole 1280 x 800 window, and of that against the floor: uploading
// the whole frame, copying it and presenting, with nothing else. With SDL's
// dummy driver, and under a private Xvfb (when installed) with the CPU time
// of this process and of the X server, which receives what is presented.
#include <cairo.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/WindowBenchSupport.h"
#include "host/Window.h"

using namespace talvik;

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The drawing a contest screen does at least: a background and a shape.
void draw(void*, const WindowEvent& event) {
    cairo_t* cr = event.cr;
    cairo_set_source_rgb(cr, 0.1, 0.2, 0.3);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.9, 0.5, 0.1);
    cairo_rectangle(cr, 100, 100, 400, 300);
    cairo_fill(cr);
}

double cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

struct Cost {
    double wall_ms = 1e9;  // per frame, the best round
    double cpu_ms = 0;     // per frame, this process, over all rounds
    double server_ms = 0;  // per frame, the X server, over all rounds
};

// The best of several rounds: the machine may be busy with other work.
template <class Fn>
Cost per_frame(int frames, pid_t server, Fn fn) {
    for (int i = 0; i < 10; i++)
        fn(i);  // warm-up
    Cost cost;
    const int ROUNDS = 7;
    double cpu0 = cpu_ms(), server0 = server > 0 ? bench::cpu_seconds(server) : 0;
    for (int round = 0; round < ROUNDS; round++) {
        double start = now_ms();
        for (int i = 0; i < frames; i++)
            fn(i);
        double ms = (now_ms() - start) / frames;
        if (ms < cost.wall_ms)
            cost.wall_ms = ms;
    }
    cost.cpu_ms = (cpu_ms() - cpu0) / (ROUNDS * frames);
    if (server > 0)
        cost.server_ms = (bench::cpu_seconds(server) - server0) * 1000.0 / (ROUNDS * frames);
    return cost;
}

// The figures with the video driver SDL_VIDEODRIVER names now; server is
// the X server's process, or 0.
bool measure(pid_t server) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    Window* window = create_window_size_border(1280, 800);
    if (!window) {
        SDL_Quit();
        return false;
    }
    window->set_draw_callback(draw, nullptr);
    const int frames = 60;

    Cost small = per_frame(frames, server, [&](int i) {
        window->add_dirty_rect((i * 37) % 1200, (i * 53) % 720, 64, 64);
        window->redraw();
    });
    Cost full = per_frame(frames, server, [&](int) {
        window->invalidate();
        window->redraw();
    });
    SDL_Surface* buffer = window->back_buffer();
    SDL_Renderer* renderer = window->sdl_renderer();
    SDL_RendererInfo info;
    SDL_GetRendererInfo(renderer, &info);
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 1280, 800);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    Cost floor = per_frame(frames, server, [&](int) {
        SDL_UpdateTexture(texture, nullptr, buffer->pixels, buffer->pitch);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    });
    SDL_DestroyTexture(texture);

    printf("window redraw, 1280x800, SDL video driver %s, renderer %s, best of 7 rounds of %d frames\n",
           SDL_GetCurrentVideoDriver(), info.name, frames);
    printf("  one 64x64 dirty rectangle: %8.3f ms per frame (%.1f%% of a full redraw)\n", small.wall_ms,
           100.0 * small.wall_ms / full.wall_ms);
    printf("  whole window:              %8.3f ms per frame\n", full.wall_ms);
    printf("  floor (upload+copy+present of the whole frame): %8.3f ms per frame (full redraw = %.2f x floor)\n",
           floor.wall_ms, full.wall_ms / floor.wall_ms);
    if (server > 0) {
        printf(
            "  CPU per frame, 64x64 / whole window: runtime %.3f / %.3f ms = %.2f (goal <= 0.15), "
            "X server %.3f / %.3f ms = %.2f (goal <= 0.3)\n",
            small.cpu_ms, full.cpu_ms, small.cpu_ms / full.cpu_ms, small.server_ms, full.server_ms,
            small.server_ms / full.server_ms);
    }
    delete window;
    SDL_Quit();
    return true;
}

}  // namespace

// The figures under Xvfb come from a second run of this program, as a
// process asks which renderer to use once, for its first window.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--x11-server")
        return measure(pid_t(atol(argv[2]))) ? 0 : 1;
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (!measure(0))
        return 1;
    if (!XvfbServer::available()) {
        printf("window redraw under Xvfb: skipped: Xvfb is not installed\n");
        return 0;
    }
    XvfbServer xvfb(1400, 900);
    if (xvfb.display().empty()) {
        fprintf(stderr, "window redraw under Xvfb: Xvfb did not start\n");
        return 1;
    }
    fflush(stdout);
    pid_t child = bench::spawn({"/proc/self/exe", "--x11-server", std::to_string(xvfb.pid())},
                               {"DISPLAY=" + xvfb.display(), "SDL_VIDEODRIVER=x11"}, 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
