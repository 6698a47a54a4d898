// The one on-screen window: an SDL window, renderer and streaming texture,
// a back buffer shared by SDL and cairo, the dirty-rectangle list, the nine
// callback slots, the periodic timer and the animation timers.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "AnimationTimer.h"

typedef struct _cairo cairo_t;

typedef void (*WindowCloseFn)(void* user);
typedef void (*WindowDrawFn)(void* user, cairo_t* cr);
typedef void (*WindowMouseMoveFn)(void* user, int x, int y);
typedef void (*WindowMouseButtonFn)(void* user, int x, int y, int button);
typedef void (*WindowKeyFn)(void* user, const char* name, bool shift, bool ctrl, bool alt);
typedef void (*WindowTextInputFn)(void* user, const char* text);
typedef void (*WindowTimerFn)(void* user);

template <class Fn>
struct WindowSlot {
    Fn fn;
    void* user;
};

class Window {
public:
    Window() = default;
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Takes the SDL window; false (logged) when the renderer, back buffer or
    // texture cannot be made. The caller then closes and deletes this object.
    bool init(SDL_Window* sdl_window, bool fullscreen);
    // Releases everything: text input, timer, animations (delivering
    // "canceled"), SDL objects. Safe to call more than once.
    void close();

    int get_width() const { return m_width; }
    int get_height() const { return m_height; }
    bool is_fullscreen() const { return m_fullscreen; }
    bool needs_redraw() const { return m_needs_redraw; }
    SDL_Window* sdl_window() const { return m_sdl_window; }
    SDL_Surface* back_buffer() const { return m_sdl_buf_surface; }
    SDL_Renderer* sdl_renderer() const { return m_sdl_renderer; }

    void invalidate() { add_dirty_rect(0, 0, m_width, m_height); }
    void add_dirty_rect(int x, int y, int w, int h);
    uint32_t num_dirty_rects() const { return m_num_dirty_rects; }
    uint32_t dirty_rects_capacity() const { return m_dirty_rects_capacity; }
    const SDL_Rect& dirty_rect(uint32_t i) const { return m_dirty_rects[i]; }
    void redraw();

    void set_close_callback(WindowCloseFn fn, void* user) { m_close = {fn, user}; }
    void set_draw_callback(WindowDrawFn fn, void* user) { m_draw = {fn, user}; }
    void set_mouse_move_callback(WindowMouseMoveFn fn, void* user) { m_mouse_move = {fn, user}; }
    void set_mouse_down_callback(WindowMouseButtonFn fn, void* user) { m_mouse_down = {fn, user}; }
    void set_mouse_up_callback(WindowMouseButtonFn fn, void* user) { m_mouse_up = {fn, user}; }
    void set_key_down_callback(WindowKeyFn fn, void* user) { m_key_down = {fn, user}; }
    void set_key_up_callback(WindowKeyFn fn, void* user) { m_key_up = {fn, user}; }
    void set_text_input_callback(WindowTextInputFn fn, void* user) { m_text_input = {fn, user}; }

    // A dispatch calls its slot, if set, as its very last step: the callback
    // may replace (and so delete) this window.
    void handle_close();
    void handle_key_down(const char* name, bool shift, bool ctrl, bool alt);
    void handle_key_up(const char* name, bool shift, bool ctrl, bool alt);
    void handle_text_input(const char* text);
    void handle_mouse_move(int x, int y);
    void handle_mouse_down(int x, int y, int button);
    void handle_mouse_up(int x, int y, int button);
    void handle_timer();

    void request_close();
    void start_text_input();
    void stop_text_input();
    bool is_text_input_active() const;

    // A running timer is replaced. False when SDL cannot make the timer;
    // the slot is then unchanged.
    bool set_timer(uint32_t interval_ms, WindowTimerFn fn, void* user);
    void kill_timer();
    bool has_timer() const { return m_timer_id != 0; }

    uint32_t start_animation_timer(uint32_t duration, AnimationTickFn tick_fn,
                                   AnimationCompletionFn completion_fn, void* user);
    void skip_animation_timer(uint32_t id) { m_animations.skip(id); }
    void cancel_animation_timer(uint32_t id) { m_animations.cancel(id); }
    void kill_all_animations() { m_animations.kill_all(); }
    bool has_animations() const { return m_animations.has_animations(); }
    void update_animations(uint32_t now);
    const AnimationList& animations() const { return m_animations; }

    // While a redraw or an animation update runs, deleting the window must
    // wait until it has returned.
    bool busy() const { return m_busy != 0; }

private:
    void release_sdl_objects();

    SDL_Window* m_sdl_window = nullptr;
    SDL_Renderer* m_sdl_renderer = nullptr;
    SDL_Surface* m_sdl_buf_surface = nullptr;
    SDL_Texture* m_sdl_dst_texture = nullptr;
    SDL_TimerID m_timer_id = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_fullscreen = false;
    bool m_needs_redraw = false;
    bool m_closed = false;
    int m_busy = 0;
    SDL_Rect* m_dirty_rects = nullptr;
    uint32_t m_num_dirty_rects = 0;
    uint32_t m_dirty_rects_capacity = 0;

    WindowSlot<WindowCloseFn> m_close = {};
    WindowSlot<WindowDrawFn> m_draw = {};
    WindowSlot<WindowMouseMoveFn> m_mouse_move = {};
    WindowSlot<WindowMouseButtonFn> m_mouse_down = {};
    WindowSlot<WindowMouseButtonFn> m_mouse_up = {};
    WindowSlot<WindowKeyFn> m_key_down = {};
    WindowSlot<WindowKeyFn> m_key_up = {};
    WindowSlot<WindowTextInputFn> m_text_input = {};
    WindowSlot<WindowTimerFn> m_timer = {};

    AnimationList m_animations;
};

// The three creation modes; null (logged) when the window cannot be made.
Window* create_window(int width, int height, uint32_t sdl_flags);
Window* create_window_size_border(int width, int height);
Window* create_window_size(int width, int height);
Window* create_window_fullscreen();

// Shift, ctrl and alt of an SDL key modifier state.
bool key_mod_shift(uint16_t mod);
bool key_mod_ctrl(uint16_t mod);
bool key_mod_alt(uint16_t mod);
