// The one on-screen window: an SDL window, renderer and streaming texture,
// a back buffer shared by SDL and cairo, the dirty-rectangle list, one
// callback slot per event kind, the periodic timer and the animation timers.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "host/AnimationTimer.h"

typedef struct _cairo cairo_t;

namespace talvik {

// What the window hands its callbacks, one kind per callback slot.
enum WindowEventKind {
    WINDOW_CLOSE,
    WINDOW_DRAW,
    WINDOW_MOUSE_MOVE,
    WINDOW_MOUSE_DOWN,
    WINDOW_MOUSE_UP,
    WINDOW_KEY_DOWN,
    WINDOW_KEY_UP,
    WINDOW_TEXT_INPUT,
    WINDOW_TIMER,
    WINDOW_MOUSE_WHEEL,
    WINDOW_FOCUS,
    NUM_WINDOW_EVENTS
};

// The fields an event kind uses; the others are zero.
struct WindowEvent {
    WindowEventKind kind;
    cairo_t* cr;       // draw: the paint's context
    int x, y;          // mouse and wheel: pointer position in window pixels
    int button;        // mouse down and up: 1 left, 2 middle, 3 right, 8 and 9 back and forward
    int dx, dy;        // wheel: steps right and away from the user
    const char* text;  // key name, text input, or focus change ("enter", "leave", "focus", "blur")
    bool shift, ctrl, alt;
    bool repeat;  // key down: a repeat of a key held down
};

typedef void (*WindowEventFn)(void* user, const WindowEvent& event);

struct WindowSlot {
    WindowEventFn fn;
    void* user;
};

// The window event an SDL input or window event stands for; false for
// every other event (timer events included: the loop routes those itself).
bool window_event_from_sdl(const SDL_Event& sdl, WindowEvent* event);

// The user event the window timer posts.
constexpr int32_t WINDOW_TIMER_EVENT_CODE = 0;
bool is_window_timer_event(const SDL_Event& event);
// To be called for every timer event taken from SDL's queue, handled or
// dropped: until then its timer posts no other event.
void window_timer_event_taken(const SDL_Event& event);

class Window {
public:
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Takes the SDL window; false (logged) when the renderer, back buffer or
    // texture cannot be made. The caller then closes and deletes this object.
    bool init(SDL_Window* sdl_window, bool fullscreen);
    // Releases everything: text input, timer, animations (delivering
    // "canceled"), SDL objects. Safe to call more than once.
    void close();

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool is_fullscreen() const { return m_fullscreen; }
    bool needs_redraw() const { return m_needs_redraw; }
    // A new window has never been painted: the loop invalidates it once
    // itself, so that a still screen made before the loop is shown without
    // waiting for the script's first invalidate.
    bool first_frame_due() const { return !m_painted && !m_closed; }
    SDL_Window* sdl_window() const { return m_sdl_window; }
    SDL_Surface* back_buffer() const { return m_sdl_buf_surface; }
    SDL_Renderer* sdl_renderer() const { return m_sdl_renderer; }

    void invalidate() { add_dirty_rect(0, 0, m_width, m_height); }
    void add_dirty_rect(int x, int y, int w, int h);
    uint32_t num_dirty_rects() const { return m_num_dirty_rects; }
    uint32_t dirty_rects_capacity() const { return m_dirty_rects_capacity; }
    const SDL_Rect& dirty_rect(uint32_t i) const { return m_dirty_rects[i]; }
    void redraw();

    // Replaces the slot of the event kind; a null function empties it.
    void set_callback(WindowEventKind kind, WindowEventFn fn, void* user);
    const WindowSlot& callback(WindowEventKind kind) const { return m_slots[kind]; }
    void set_draw_callback(WindowEventFn fn, void* user) { set_callback(WINDOW_DRAW, fn, user); }
    void set_close_callback(WindowEventFn fn, void* user) { set_callback(WINDOW_CLOSE, fn, user); }

    // Calls the slot of the event's kind, if set, as its very last step:
    // the callback may replace (and so delete) this window. Draw events come
    // from redraw and timer events from handle_timer, not from here.
    void dispatch(const WindowEvent& event);
    void handle_close();
    // The timer event's callback, when the event is this window's and comes
    // from its current timer; events of a killed or replaced timer call nothing.
    bool owns_timer_event(const SDL_Event& event) const;
    bool is_current_timer_event(const SDL_Event& event) const;
    void handle_timer(const SDL_Event& event);
    // Shows the last frame again (the texture holds it) after the window
    // system lost what was on screen; done at the next present.
    void mark_exposed() { m_needs_present = !m_closed; }
    bool needs_present() const { return m_needs_present; }
    void present_again();
    // The display's refresh period, for pacing frames: 60 Hz when unknown.
    double frame_interval_ms() const { return m_frame_interval_ms; }
    bool is_closing() const { return m_closed; }

    void request_close();
    void start_text_input();
    void stop_text_input();
    bool is_text_input_active() const;

    // A running timer is replaced; 0 is the shortest interval, 1 ms. False
    // when the window is closing or SDL cannot make the timer; the slot is
    // then unchanged. At most one event of the timer waits in SDL's queue.
    bool set_timer(uint32_t interval_ms, WindowEventFn fn, void* user);
    void kill_timer();
    bool has_timer() const { return m_timer_id != 0; }

    // False, and nothing started, once the window is closing (a completion
    // that starts another animation cannot keep a closing window open) or
    // when memory runs out.
    bool start_animation_timer(uint32_t duration, AnimationTickFn tick_fn, AnimationCompletionFn completion_fn,
                               void* user, uint32_t* id);
    void skip_animation_timer(uint32_t id) { m_animations.skip(id); }
    void cancel_animation_timer(uint32_t id) { m_animations.cancel(id); }
    // Delivers "canceled" to every animation not yet done; a completion may
    // replace (so close) this window, which then waits for the end of the pass.
    void kill_all_animations();
    bool has_animations() const { return m_animations.has_animations(); }
    void update_animations(uint32_t now);
    const AnimationList& animations() const { return m_animations; }

    // While a redraw, an animation update or a kill_all_animations runs (the
    // calls that go on with the window after a script), deleting the window
    // must wait until it has returned.
    bool busy() const { return m_busy != 0; }
    // The Application's list of closed windows waiting for that: a window
    // joins it without taking memory, which could run out there.
    Window* next_retired() const { return m_next_retired; }
    void set_next_retired(Window* next) { m_next_retired = next; }

private:
    void release_sdl_objects();
    void grow_dirty_rects();
    void present(const SDL_Rect* rects, uint32_t count);

    SDL_Window* m_sdl_window = nullptr;
    SDL_Renderer* m_sdl_renderer = nullptr;
    SDL_Surface* m_sdl_buf_surface = nullptr;
    SDL_Texture* m_sdl_dst_texture = nullptr;
    SDL_TimerID m_timer_id = 0;
    uint32_t m_serial = 0;            // never reused, unlike the address
    uint32_t m_timer_generation = 0;  // of the current timer; never reused
    int m_width = 0;
    int m_height = 0;
    bool m_fullscreen = false;
    bool m_needs_redraw = false;
    bool m_painted = false;  // redrawn at least once
    bool m_warned_draw_invalidate = false;
    bool m_closed = false;
    bool m_needs_present = false;
    bool m_presents_rects = false;           // the renderer shows rectangles alone
    SDL_Surface* m_shown_surface = nullptr;  // the window surface they were shown on
    double m_frame_interval_ms = 1000.0 / 60.0;
    int m_busy = 0;
    Window* m_next_retired = nullptr;
    std::unique_ptr<SDL_Rect[]> m_dirty_rects;
    uint32_t m_num_dirty_rects = 0;
    uint32_t m_dirty_rects_capacity = 0;

    WindowSlot m_slots[NUM_WINDOW_EVENTS] = {};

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

}  // namespace talvik
