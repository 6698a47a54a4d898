/*
 * Builds SDL input events by hand and delivers them by one of two routes: dispatch_event converts
 * an event and hands it to the window at once, while the push functions put it in SDL's queue for
 * a later reader. Timer events are not built here but awaited from that same queue. Tests call
 * ensure_sdl_video first, which starts SDL and leaves the queue empty, and can check the drawing
 * through back_buffer_pixel.
 */
#include "tests/support/WindowTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "host/Window.h"

using namespace talvik;

namespace {

// SDL is shut down at exit, as the programs do: a test program that exits
// with SDL's video still running dies now and then of a segmentation fault
// under 32-bit Wine, after its tests have passed.
bool start_sdl_video() {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
        return false;
    atexit(SDL_Quit);
    return true;
}

}  // namespace

void ensure_sdl_video() {
    // The static keeps the first outcome: after a failed start, later calls fail the assertion too
    // and do not try again.
    static bool started = start_sdl_video();
    ASSERT_TRUE(started) << SDL_GetError();
    // Pumping first moves events still waiting in the system into the queue, where the flush can
    // drop them.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

uint32_t back_buffer_pixel(const Window& window, int x, int y) {
    const SDL_Surface* s = window.back_buffer();
    // Rows are pitch bytes apart, which may be more than width * 4; a pixel takes four bytes.
    const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4;
    uint32_t value;
    memcpy(&value, p, 4);
    return value & 0xFFFFFF;
}

SDL_Event key_event(uint32_t type, SDL_Scancode scancode, uint16_t mod, bool repeat) {
    SDL_Event e = {};
    e.type = type;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    e.key.keysym.mod = mod;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

SDL_Event text_event(const char* text) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    // One byte less than the array is copied into a zeroed event, so the text stays
    // NUL-terminated; a longer one is cut.
    strncpy(e.text.text, text, sizeof e.text.text - 1);
    return e;
}

SDL_Event mouse_motion_event(int x, int y) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

SDL_Event mouse_button_event(uint32_t type, int x, int y, int button) {
    SDL_Event e = {};
    e.type = type;
    e.button.x = x;
    e.button.y = y;
    e.button.button = uint8_t(button);
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

SDL_Event mouse_wheel_event(int dx, int dy, int x, int y, bool flipped) {
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.x = dx;
    e.wheel.y = dy;
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    return e;
}

SDL_Event window_change_event(const Window& window, uint8_t change) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(window.sdl_window());
    e.window.event = change;
    return e;
}

void dispatch_event(Window* window, const SDL_Event& event) {
    WindowEvent window_event;
    ASSERT_TRUE(window_event_from_sdl(event, &window_event));
    window->dispatch(window_event);
}

bool take_timer_event(const Window& window, SDL_Event* event) {
    // On a quiet queue 200 waits of 50 ms make ten seconds. An unrelated event uses up a turn as
    // well, so a busy queue ends the loop sooner.
    for (int i = 0; i < 200; i++) {
        if (SDL_WaitEventTimeout(event, 50)) {
            window_timer_event_taken(*event);
            if (window.is_current_timer_event(*event))
                return true;
        }
    }
    return false;
}

void push_event(const SDL_Event& event) {
    SDL_Event copy = event;
    // SDL_PushEvent returns 0 for an event that a filter dropped and a negative number on error,
    // so only 1 means queued.
    ASSERT_EQ(SDL_PushEvent(&copy), 1) << SDL_GetError();
}

void push_key(uint32_t type, SDL_Scancode scancode, uint16_t mod) { push_event(key_event(type, scancode, mod)); }

void push_text(const char* text) { push_event(text_event(text)); }

void push_mouse_motion(int x, int y) { push_event(mouse_motion_event(x, y)); }

void push_mouse_button(uint32_t type, int x, int y, int button) { push_event(mouse_button_event(type, x, y, button)); }

void push_quit() {
    SDL_Event e = {};
    e.type = SDL_QUIT;
    push_event(e);
}
