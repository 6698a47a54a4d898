#include "host/Window.h"

#include <cairo.h>

#include <SDL_opengl.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/Log.h"
#include "base/NoThrow.h"
#include "base/Platform.h"
#include "host/Clock.h"

namespace talvik {

namespace {

// An SDL call whose failure leaves the frame in an unknown state.
void check_sdl(int sdl_rc, const char* what) {
    if (sdl_rc != 0)
        log_message(LOG_ERROR, "%s failed: %s", what, SDL_GetError());
    ASSERT(sdl_rc == 0);
}

// The live window timers, shared with SDL's timer thread. A timer is known
// by a generation number that is never reused, so an event of a removed
// timer can never be taken for one of a later timer, whatever the addresses.
struct TimerRecord {
    uint32_t generation;
    uint32_t window_serial;
    bool event_pending;  // one event at a time: a slow handler meets no backlog
};
SDL_SpinLock g_timers_lock = 0;
std::vector<TimerRecord> g_timers;
uint32_t g_last_timer_generation = 0;
uint32_t g_last_window_serial = 0;

TimerRecord* find_timer(uint32_t generation) {
    for (TimerRecord& t : g_timers)
        if (t.generation == generation)
            return &t;
    return nullptr;
}

void forget_timer(uint32_t generation) {
    SDL_AtomicLock(&g_timers_lock);
    for (size_t i = 0; i < g_timers.size(); i++) {
        if (g_timers[i].generation == generation) {
            g_timers[i] = g_timers.back();
            g_timers.pop_back();
            break;
        }
    }
    SDL_AtomicUnlock(&g_timers_lock);
}

uint32_t timer_event_generation(const SDL_Event& event) {
    return uint32_t(reinterpret_cast<uintptr_t>(event.user.data2));
}

uint32_t timer_event_window(const SDL_Event& event) { return uint32_t(reinterpret_cast<uintptr_t>(event.user.data1)); }

Uint32 post_timer_event(Uint32 interval, void* param) {
    // Runs on SDL's timer thread: it only hands the event over.
    uint32_t generation = uint32_t(reinterpret_cast<uintptr_t>(param));
    SDL_Event event = {};
    event.type = SDL_USEREVENT;
    event.user.code = WINDOW_TIMER_EVENT_CODE;
    event.user.data2 = param;
    bool live = false, post = false;
    SDL_AtomicLock(&g_timers_lock);
    if (TimerRecord* t = find_timer(generation)) {
        live = true;
        post = !t->event_pending;
        t->event_pending = true;
        event.user.data1 = reinterpret_cast<void*>(uintptr_t(t->window_serial));
    }
    SDL_AtomicUnlock(&g_timers_lock);
    if (!live)
        return 0;
    if (post && SDL_PushEvent(&event) != 1) {
        // A full queue: the next period tries again.
        SDL_AtomicLock(&g_timers_lock);
        if (TimerRecord* t = find_timer(generation))
            t->event_pending = false;
        SDL_AtomicUnlock(&g_timers_lock);
    }
    return interval;
}

// Whether the renderer draws through an OpenGL that runs on the CPU (Mesa's
// llvmpipe or softpipe: X servers without a GPU driver, Xvfb). Presenting a
// frame through it costs several times what SDL's own software renderer
// does, on the one thread that draws too.
bool renders_gl_on_cpu(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || strncmp(info.name, "opengl", 6) != 0)
        return false;
    // The renderer's context is current once it has been made.
    typedef const GLubyte*(APIENTRY * GetString)(GLenum);
    auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const GLubyte* name = get_string ? get_string(GL_RENDERER) : nullptr;
    if (!name)
        return false;
    const char* text = reinterpret_cast<const char*>(name);
    return strstr(text, "llvmpipe") || strstr(text, "softpipe") || strstr(text, "Software Rasterizer");
}

// SDL's first working renderer, unless it would draw on the CPU: then SDL's
// software renderer, presenting straight to the window system (not through
// OpenGL again). Where the display adapter already tells (Windows), the
// accelerated renderer is never made: under Wine without a GPU, Direct3D
// over an OpenGL on the CPU takes seconds to start. Else the made renderer's
// OpenGL is asked. Asked once; later windows follow the answer. A renderer
// named by SDL_RENDER_DRIVER is kept whatever it is.
SDL_Renderer* create_renderer(SDL_Window* window) {
    static bool asked = false, software = false;
    if (!asked && !SDL_GetHint(SDL_HINT_RENDER_DRIVER) && platform_display_draws_on_cpu()) {
        asked = software = true;
        log_message(LOG_INFO, "The display adapter draws on the CPU here: SDL's software renderer presents");
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    if (software)
        return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer || asked || SDL_GetHint(SDL_HINT_RENDER_DRIVER))
        return renderer;
    asked = true;
    if (!renders_gl_on_cpu(renderer))
        return renderer;
    software = true;
    log_message(LOG_INFO, "OpenGL draws on the CPU here: SDL's software renderer presents");
    SDL_DestroyRenderer(renderer);
    // Without this SDL would present the software renderer's frame through
    // OpenGL after all.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

// One paint of the dirty area: cairo over the locked back buffer, clipped
// to the dirty rectangles; closing it uploads those rectangles.
class PaintScope {
public:
    PaintScope(SDL_Surface* surface, SDL_Texture* texture, const SDL_Rect* rects, uint32_t num_rects)
        : m_surface(surface), m_texture(texture), m_rects(rects), m_num_rects(num_rects) {
        ASSERT(m_surface != 0);
        ASSERT(m_texture != 0);
        int rc = SDL_LockSurface(m_surface);
        if (rc != 0) {
            log_message(LOG_ERROR, "SDL_LockSurface failed: %s", SDL_GetError());
            ASSERT(rc == 0);
        }
        m_image = cairo_image_surface_create_for_data(static_cast<unsigned char*>(m_surface->pixels),
                                                      CAIRO_FORMAT_RGB24, m_surface->w, m_surface->h, m_surface->pitch);
        m_cr = cairo_create(m_image);
        for (uint32_t i = 0; i < m_num_rects; i++)
            cairo_rectangle(m_cr, m_rects[i].x, m_rects[i].y, m_rects[i].w, m_rects[i].h);
        cairo_clip(m_cr);
    }

    ~PaintScope() {
        cairo_destroy(m_cr);
        cairo_surface_flush(m_image);
        // A script may keep the context object: finishing the surface turns
        // later drawing through it into a no-op instead of a write into a
        // back buffer that may be gone by then.
        cairo_surface_finish(m_image);
        cairo_surface_destroy(m_image);
        const uint8_t* pixels = static_cast<const uint8_t*>(m_surface->pixels);
        int bpp = m_surface->format->BytesPerPixel;
        for (uint32_t i = 0; i < m_num_rects; i++) {
            const SDL_Rect& r = m_rects[i];
            int rc = SDL_UpdateTexture(m_texture, &r, pixels + r.y * m_surface->pitch + r.x * bpp, m_surface->pitch);
            if (rc != 0) {
                log_message(LOG_ERROR, "SDL_UpdateTexture[%u] failed: %s", i, SDL_GetError());
                ASSERT(rc == 0);
            }
        }
        SDL_UnlockSurface(m_surface);
    }

    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;

    cairo_t* context() const { return m_cr; }

private:
    SDL_Surface* m_surface;
    SDL_Texture* m_texture;
    const SDL_Rect* m_rects;
    uint32_t m_num_rects;
    cairo_surface_t* m_image;
    cairo_t* m_cr;
};

const char* focus_change_name(uint8_t window_event) {
    switch (window_event) {
    case SDL_WINDOWEVENT_ENTER: return "enter";
    case SDL_WINDOWEVENT_LEAVE: return "leave";
    case SDL_WINDOWEVENT_FOCUS_GAINED: return "focus";
    case SDL_WINDOWEVENT_FOCUS_LOST: return "blur";
    default: return nullptr;
    }
}

// SDL numbers the X server's back and forward buttons 8 and 9 as 4 and 5
// (its X1 and X2), and every later button 4 lower: scripts get the X
// server's numbers, so that 4 and 5 never stand for anything but the wheel
// they are on X11.
int script_button(uint8_t sdl_button) { return sdl_button <= SDL_BUTTON_RIGHT ? sdl_button : sdl_button + 4; }

}  // namespace

bool window_event_from_sdl(const SDL_Event& sdl, WindowEvent* event) {
    *event = WindowEvent{};
    switch (sdl.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        uint16_t mod = sdl.key.keysym.mod;
        event->kind = sdl.type == SDL_KEYDOWN ? WINDOW_KEY_DOWN : WINDOW_KEY_UP;
        event->text = SDL_GetScancodeName(sdl.key.keysym.scancode);
        event->shift = key_mod_shift(mod);
        event->ctrl = key_mod_ctrl(mod);
        event->alt = key_mod_alt(mod);
        event->repeat = sdl.key.repeat != 0;
        return true;
    }
    case SDL_TEXTINPUT:
        event->kind = WINDOW_TEXT_INPUT;
        event->text = sdl.text.text;
        return true;
    case SDL_MOUSEMOTION:
        event->kind = WINDOW_MOUSE_MOVE;
        event->x = sdl.motion.x;
        event->y = sdl.motion.y;
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        event->kind = sdl.type == SDL_MOUSEBUTTONDOWN ? WINDOW_MOUSE_DOWN : WINDOW_MOUSE_UP;
        event->x = sdl.button.x;
        event->y = sdl.button.y;
        event->button = script_button(sdl.button.button);
        return true;
    case SDL_MOUSEWHEEL: {
        int sign = sdl.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
        event->kind = WINDOW_MOUSE_WHEEL;
        event->dx = sign * sdl.wheel.x;
        event->dy = sign * sdl.wheel.y;
        event->x = sdl.wheel.mouseX;
        event->y = sdl.wheel.mouseY;
        return true;
    }
    case SDL_WINDOWEVENT:
        event->kind = WINDOW_FOCUS;
        event->text = focus_change_name(sdl.window.event);
        return event->text != nullptr;
    default: return false;
    }
}

bool is_window_timer_event(const SDL_Event& event) {
    return event.type == SDL_USEREVENT && event.user.code == WINDOW_TIMER_EVENT_CODE;
}

void window_timer_event_taken(const SDL_Event& event) {
    if (!is_window_timer_event(event))
        return;
    SDL_AtomicLock(&g_timers_lock);
    if (TimerRecord* t = find_timer(timer_event_generation(event)))
        t->event_pending = false;
    SDL_AtomicUnlock(&g_timers_lock);
}

bool key_mod_shift(uint16_t mod) { return (mod & 0x0003) != 0; }
bool key_mod_ctrl(uint16_t mod) { return (mod & 0x00C0) != 0; }
bool key_mod_alt(uint16_t mod) { return (mod & 0x0300) != 0; }

Window* create_window(int width, int height, uint32_t sdl_flags) {
    bool fullscreen = (sdl_flags & (0x0001 | 0x1000 | 0x0080)) != 0;
    int pos = fullscreen ? SDL_WINDOWPOS_UNDEFINED : SDL_WINDOWPOS_CENTERED;
    SDL_Window* sdl_window = SDL_CreateWindow("Talvik", pos, pos, width, height, sdl_flags);
    if (!sdl_window) {
        // A display that refuses a mode must not end the contest.
        log_message(LOG_ERROR, "SDL_CreateWindow failed: %s", SDL_GetError());
        return nullptr;
    }
    Window* window = new (std::nothrow) Window();
    if (!window) {
        log_message(LOG_ERROR, "create_window: out of memory");
        SDL_DestroyWindow(sdl_window);
        return nullptr;
    }
    if (!window->init(sdl_window, fullscreen)) {
        delete window;
        return nullptr;
    }
    return window;
}

Window* create_window_size_border(int width, int height) { return create_window(width, height, SDL_WINDOW_SHOWN); }

Window* create_window_size(int width, int height) {
    return create_window(width, height, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS);
}

Window* create_window_fullscreen() {
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) {
        log_message(LOG_ERROR, "SDL_GetCurrentDisplayMode failed: %s", SDL_GetError());
        return nullptr;
    }
    return create_window(mode.w, mode.h, SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_MAXIMIZED);
}

Window::Window() : m_serial(++g_last_window_serial) {}

Window::~Window() {
    ASSERT(!busy());
    close();
}

bool Window::init(SDL_Window* sdl_window, bool fullscreen) {
    ASSERT(sdl_window != 0);
    m_sdl_window = sdl_window;
    m_fullscreen = fullscreen;
    SDL_GetWindowSize(m_sdl_window, &m_width, &m_height);
    SDL_DisplayMode mode;
    if (SDL_GetWindowDisplayMode(m_sdl_window, &mode) == 0 && mode.refresh_rate > 0)
        m_frame_interval_ms = 1000.0 / mode.refresh_rate;

    m_sdl_renderer = create_renderer(m_sdl_window);
    if (!m_sdl_renderer) {
        log_message(LOG_ERROR, "SDL_CreateRenderer failed: %s", SDL_GetError());
        return false;
    }
    SDL_RendererInfo info;
    check_sdl(SDL_GetRendererInfo(m_sdl_renderer, &info), "SDL_GetRendererInfo");
    log_message(LOG_INFO, "Initialized SDL renderer: %s", info.name);
    m_presents_rects = (info.flags & SDL_RENDERER_SOFTWARE) != 0;

    m_sdl_buf_surface = SDL_CreateRGBSurface(0, m_width, m_height, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0);
    if (!m_sdl_buf_surface) {
        log_message(LOG_ERROR, "SDL_CreateRGBSurface(%d x %d) failed: %s", m_width, m_height, SDL_GetError());
        return false;
    }
    m_sdl_dst_texture =
        SDL_CreateTexture(m_sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, m_width, m_height);
    if (!m_sdl_dst_texture) {
        log_message(LOG_ERROR, "SDL_CreateTexture (%d x %d) failed: %s", m_width, m_height, SDL_GetError());
        return false;
    }
    // The back buffer's fourth byte is undefined: blending would read it as
    // alpha. Copying without blending is also cheaper.
    SDL_SetTextureBlendMode(m_sdl_dst_texture, SDL_BLENDMODE_NONE);
    return true;
}

void Window::close() {
    if (!m_closed) {
        m_closed = true;
        if (SDL_IsTextInputActive() == SDL_TRUE)
            SDL_StopTextInput();
        m_needs_present = false;
        kill_timer();
        // A closing window takes no new animation, so one pass delivers
        // every completion, once.
        m_animations.kill_all();
    }
    if (busy())
        return;  // the redraw or update in progress releases the rest
    release_sdl_objects();
    m_animations.release();
    m_dirty_rects.reset();
    m_num_dirty_rects = 0;
    m_dirty_rects_capacity = 0;
    m_needs_redraw = false;
}

void Window::release_sdl_objects() {
    if (m_sdl_dst_texture)
        SDL_DestroyTexture(m_sdl_dst_texture);
    m_sdl_dst_texture = nullptr;
    if (m_sdl_buf_surface)
        SDL_FreeSurface(m_sdl_buf_surface);
    m_sdl_buf_surface = nullptr;
    if (m_sdl_renderer)
        SDL_DestroyRenderer(m_sdl_renderer);
    m_sdl_renderer = nullptr;
    if (m_sdl_window)
        SDL_DestroyWindow(m_sdl_window);
    m_sdl_window = nullptr;
}

void Window::add_dirty_rect(int x, int y, int w, int h) {
    // Clipped in 64 bits: SDL_IntersectRect adds x and w in int, and a
    // rectangle reaching past INT_MAX came back reaching past the window.
    int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
    int64_t right = std::min<int64_t>(int64_t(x) + w, m_width);
    int64_t bottom = std::min<int64_t>(int64_t(y) + h, m_height);
    if (m_closed || w <= 0 || h <= 0 || right <= left || bottom <= top) {
        log_message(LOG_TRACE, "Window: Got invalid rect { %d, %d, %d, %d }, skipping", x, y, w, h);
        return;
    }
    SDL_Rect r = {int(left), int(top), int(right - left), int(bottom - top)};
    m_needs_redraw = true;
    if (m_num_dirty_rects == m_dirty_rects_capacity)
        grow_dirty_rects();
    // One pass: an entry already passed over is not tested again after r
    // has grown. Painting uses the union of the list, so overlaps are harmless.
    uint32_t i = 0;
    while (i < m_num_dirty_rects) {
        if (SDL_HasIntersection(&r, &m_dirty_rects[i])) {
            SDL_Rect merged;
            SDL_UnionRect(&r, &m_dirty_rects[i], &merged);
            r = merged;
            m_dirty_rects[i] = m_dirty_rects[--m_num_dirty_rects];
        } else {
            i++;
        }
    }
    if (m_num_dirty_rects < m_dirty_rects_capacity) {
        m_dirty_rects[m_num_dirty_rects++] = r;
    } else if (m_num_dirty_rects > 0) {
        // The list could not grow. Painting covers the union of the list, so
        // a larger last entry costs drawing time, never a missed area.
        SDL_Rect& last = m_dirty_rects[m_num_dirty_rects - 1];
        SDL_Rect merged;
        SDL_UnionRect(&r, &last, &merged);
        last = merged;
    }
    // With no list at all (its first 32 entries found no memory) the
    // rectangle is dropped; the next one tries again.
}

// The list doubles (from 32). Out of memory it stays as it is: the caller
// folds the new rectangle into the last one.
void Window::grow_dirty_rects() {
    uint32_t new_size = m_dirty_rects_capacity == 0 ? 32 : m_dirty_rects_capacity * 2;
    ASSERT(new_size >= m_num_dirty_rects);
    std::unique_ptr<SDL_Rect[]> grown(new (std::nothrow) SDL_Rect[new_size]);
    if (!grown) {
        log_message(LOG_ERROR, "Window: out of memory for %u dirty rectangles", new_size);
        return;
    }
    std::copy(m_dirty_rects.get(), m_dirty_rects.get() + m_num_dirty_rects, grown.get());
    m_dirty_rects = std::move(grown);
    m_dirty_rects_capacity = new_size;
}

void Window::redraw() {
    m_needs_present = false;  // the paint presents
    m_painted = true;
    if (m_slots[WINDOW_DRAW].fn && !m_closed) {
        m_busy++;
        // The paint keeps the list it draws: rectangles that the draw
        // callback adds go to a list of their own (which may grow or merge
        // without touching this one), neither drawn nor uploaded, and dropped.
        std::unique_ptr<SDL_Rect[]> rects = std::move(m_dirty_rects);
        uint32_t count = m_num_dirty_rects, capacity = m_dirty_rects_capacity;
        m_num_dirty_rects = m_dirty_rects_capacity = 0;
        {
            PaintScope paint(m_sdl_buf_surface, m_sdl_dst_texture, rects.get(), count);
            cairo_t* cr = paint.context();
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_paint(cr);
            WindowEvent event = {};
            event.kind = WINDOW_DRAW;
            event.cr = cr;
            m_slots[WINDOW_DRAW].fn(m_slots[WINDOW_DRAW].user, event);
        }
        present(rects.get(), count);
        if (m_num_dirty_rects > 0 && !m_warned_draw_invalidate) {
            // A script that animates by invalidating from its draw function
            // would otherwise stop after one frame without a word.
            log_message(LOG_WARNING,
                        "Window: invalidate from inside the draw function is dropped; invalidate from a handler, "
                        "a timer or an animation tick instead");
            m_warned_draw_invalidate = true;
        }
        m_dirty_rects = std::move(rects);
        m_dirty_rects_capacity = capacity;
        m_busy--;
    }
    m_num_dirty_rects = 0;
    m_needs_redraw = false;
    if (m_closed)
        close();
}

void Window::update_animations(uint32_t now) {
    m_busy++;
    m_animations.update(now);
    m_busy--;
    if (m_closed)
        close();
}

void Window::kill_all_animations() {
    m_busy++;
    m_animations.kill_all();
    m_busy--;
    if (m_closed)
        close();
}

bool Window::start_animation_timer(uint32_t duration, AnimationTickFn tick_fn, AnimationCompletionFn completion_fn,
                                   void* user, uint32_t* id) {
    if (m_closed)
        return false;
    return m_animations.start(duration, tick_fn, completion_fn, user, id);
}

void Window::set_callback(WindowEventKind kind, WindowEventFn fn, void* user) { m_slots[kind] = {fn, user}; }

void Window::dispatch(const WindowEvent& event) {
    const WindowSlot& slot = m_slots[event.kind];
    if (slot.fn)
        slot.fn(slot.user, event);
}

void Window::handle_close() {
    WindowEvent event = {};
    event.kind = WINDOW_CLOSE;
    dispatch(event);
}

bool Window::owns_timer_event(const SDL_Event& event) const {
    return is_window_timer_event(event) && timer_event_window(event) == m_serial;
}

bool Window::is_current_timer_event(const SDL_Event& event) const {
    return owns_timer_event(event) && m_timer_id != 0 && timer_event_generation(event) == m_timer_generation;
}

void Window::handle_timer(const SDL_Event& event) {
    // Events queued before kill_timer or set_timer arrive after it: they
    // call nothing.
    if (!is_current_timer_event(event))
        return;
    WindowEvent timer = {};
    timer.kind = WINDOW_TIMER;
    dispatch(timer);
}

// SDL's software renderer draws into the window's surface, whose pixels
// stay from one frame to the next: only the rectangles are copied there and
// shown. A new surface (the first frame, a new size) is shown whole, and so
// is every frame of the other renderers, whose buffers after a present
// cannot be trusted.
void Window::present(const SDL_Rect* rects, uint32_t count) {
    SDL_Surface* shown = m_presents_rects ? SDL_GetWindowSurface(m_sdl_window) : nullptr;
    if (shown && shown == m_shown_surface && count > 0) {
        bool copied = true;
        for (uint32_t i = 0; i < count; i++)
            copied = SDL_RenderCopy(m_sdl_renderer, m_sdl_dst_texture, &rects[i], &rects[i]) == 0 && copied;
        if (copied && SDL_RenderFlush(m_sdl_renderer) == 0 &&
            SDL_UpdateWindowSurfaceRects(m_sdl_window, rects, int(count)) == 0)
            return;
        log_message(LOG_TRACE, "Window: presenting the rectangles failed (%s); the whole frame is shown",
                    SDL_GetError());
    }
    m_shown_surface = shown;
    check_sdl(SDL_RenderCopy(m_sdl_renderer, m_sdl_dst_texture, nullptr, nullptr), "SDL_RenderCopy");
    SDL_RenderPresent(m_sdl_renderer);
}

void Window::present_again() {
    m_needs_present = false;
    if (m_closed || !m_sdl_renderer || !m_sdl_dst_texture)
        return;
    present(nullptr, 0);  // the whole frame
}

void Window::request_close() {
    SDL_Event event = {};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

void Window::start_text_input() {
    if (!SDL_IsTextInputActive())
        SDL_StartTextInput();
}

void Window::stop_text_input() {
    if (SDL_IsTextInputActive())
        SDL_StopTextInput();
}

bool Window::is_text_input_active() const { return SDL_IsTextInputActive() == SDL_TRUE; }

bool Window::set_timer(uint32_t interval_ms, WindowEventFn fn, void* user) {
    if (m_closed)
        return false;
    // The room is taken before the lock, which SDL's timer thread waits on.
    if (!run_nothrow("set_timer", [] { g_timers.reserve(g_timers.size() + 1); }))
        return false;
    kill_timer();
    uint32_t generation = ++g_last_timer_generation;
    SDL_AtomicLock(&g_timers_lock);
    g_timers.push_back({generation, m_serial, false});
    SDL_AtomicUnlock(&g_timers_lock);
    // SDL ends a timer whose callback returns 0.
    uint32_t interval = interval_ms == 0 ? 1 : interval_ms;
    m_timer_id = current_clock().add_timer(interval, post_timer_event, reinterpret_cast<void*>(uintptr_t(generation)));
    if (m_timer_id == 0) {
        log_message(LOG_ERROR, "SDL_AddTimer failed: %s", SDL_GetError());
        forget_timer(generation);
        return false;
    }
    m_timer_generation = generation;
    m_slots[WINDOW_TIMER] = {fn, user};
    return true;
}

void Window::kill_timer() {
    if (m_timer_id == 0)
        return;
    // Forgotten first: a callback already running on the timer thread then
    // posts nothing.
    forget_timer(m_timer_generation);
    current_clock().remove_timer(m_timer_id);
    m_timer_id = 0;
    m_timer_generation = 0;
}

}  // namespace talvik
