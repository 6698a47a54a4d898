// Helpers for the tests that open real SDL windows (the dummy video driver
// under CTest) and read back what was drawn.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

class Window;

// SDL's video and timer subsystems, started once per test program; the
// event queue is emptied on every call.
void ensure_sdl_video();

// The back buffer's pixel at (x, y) as 0xRRGGBB (the fourth byte ignored).
uint32_t back_buffer_pixel(const Window& window, int x, int y);

void push_key(uint32_t type, SDL_Scancode scancode, uint16_t mod);
void push_text(const char* text);
void push_mouse_motion(int x, int y);
void push_mouse_button(uint32_t type, int x, int y, int button);
void push_quit();
