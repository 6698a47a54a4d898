// The cost of a redraw of one 64 x 64 dirty rectangle against a redraw of
// the whole 1280 x 800 window, and of that against the floor: uploading
// the whole frame, copying it and presenting, with nothing else.
#include <cairo.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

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

// The best of several rounds: the machine may be busy with other work.
template <class Fn>
double per_frame_ms(int frames, Fn fn) {
    for (int i = 0; i < 10; i++)
        fn(i);  // warm-up
    double best = 1e9;
    for (int round = 0; round < 7; round++) {
        double start = now_ms();
        for (int i = 0; i < frames; i++)
            fn(i);
        double ms = (now_ms() - start) / frames;
        if (ms < best)
            best = ms;
    }
    return best;
}

}  // namespace

int main() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    Window* window = create_window_size_border(1280, 800);
    if (!window)
        return 1;
    window->set_draw_callback(draw, nullptr);
    const int frames = 60;

    double small = per_frame_ms(frames, [&](int i) {
        window->add_dirty_rect((i * 37) % 1200, (i * 53) % 720, 64, 64);
        window->redraw();
    });
    double full = per_frame_ms(frames, [&](int) {
        window->invalidate();
        window->redraw();
    });
    SDL_Surface* buffer = window->back_buffer();
    SDL_Renderer* renderer = window->sdl_renderer();
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 1280, 800);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    double floor = per_frame_ms(frames, [&](int) {
        SDL_UpdateTexture(texture, nullptr, buffer->pixels, buffer->pitch);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    });
    // Every present copies the whole texture (the renderer's back buffer is
    // undefined after a present), so this part of any redraw is fixed.
    double copy_present = per_frame_ms(frames, [&](int) {
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
    });
    SDL_DestroyTexture(texture);

    printf("window redraw, 1280x800, SDL video driver %s, best of 7 rounds of %d frames\n", SDL_GetCurrentVideoDriver(),
           frames);
    printf("  one 64x64 dirty rectangle: %8.3f ms per frame (%.1f%% of a full redraw)\n", small, 100.0 * small / full);
    printf("  whole window:              %8.3f ms per frame\n", full);
    printf(
        "  floor (upload+copy+present of the whole frame): %8.3f ms per frame "
        "(full redraw = %.2f x floor)\n",
        floor, full / floor);
    printf("  copy+present of the whole texture alone, part of every redraw: %8.3f ms per frame\n", copy_present);
    delete window;
    SDL_Quit();
    return 0;
}
