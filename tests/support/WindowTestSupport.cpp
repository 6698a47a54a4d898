#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Window.h"

void ensure_sdl_video() {
    static bool started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) == 0;
    ASSERT_TRUE(started) << SDL_GetError();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

uint32_t back_buffer_pixel(const Window& window, int x, int y) {
    const SDL_Surface* s = window.back_buffer();
    const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4;
    uint32_t value;
    memcpy(&value, p, 4);
    return value & 0xFFFFFF;
}

void push_key(uint32_t type, SDL_Scancode scancode, uint16_t mod) {
    SDL_Event e = {};
    e.type = type;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    e.key.keysym.mod = mod;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void push_text(const char* text) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    strncpy(e.text.text, text, sizeof e.text.text - 1);
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void push_mouse_motion(int x, int y) {
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void push_mouse_button(uint32_t type, int x, int y, int button) {
    SDL_Event e = {};
    e.type = type;
    e.button.x = x;
    e.button.y = y;
    e.button.button = uint8_t(button);
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

void push_quit() {
    SDL_Event e = {};
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}
