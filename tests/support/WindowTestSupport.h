// Helpers for the tests that open real SDL windows (the dummy video driver
// under CTest) and read back what was drawn.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

namespace talvik {
class Window;
}

using namespace talvik;

// SDL's video and timer subsystems, started once per test program; the
// event queue is emptied on every call.
void ensure_sdl_video();

// The back buffer's pixel at (x, y) as 0xRRGGBB (the fourth byte ignored).
uint32_t back_buffer_pixel(const Window& window, int x, int y);

// SDL events as the video driver makes them.
SDL_Event key_event(uint32_t type, SDL_Scancode scancode, uint16_t mod, bool repeat = false);
SDL_Event text_event(const char* text);
SDL_Event mouse_motion_event(int x, int y);
SDL_Event mouse_button_event(uint32_t type, int x, int y, int button);
SDL_Event mouse_wheel_event(int dx, int dy, int x, int y, bool flipped = false);
SDL_Event window_change_event(const Window& window, uint8_t change);

// Hands an input event to the window as the main loop does.
void dispatch_event(Window* window, const SDL_Event& event);
// Takes the next event of the window's current timer from SDL's queue (other events
// are dropped), up to ten seconds; false when none came.
bool take_timer_event(const Window& window, SDL_Event* event);

void push_key(uint32_t type, SDL_Scancode scancode, uint16_t mod);
void push_text(const char* text);
void push_mouse_motion(int x, int y);
void push_mouse_button(uint32_t type, int x, int y, int button);
void push_event(const SDL_Event& event);
void push_quit();
