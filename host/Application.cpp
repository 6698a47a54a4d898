#include "host/Application.h"

#include <SDL.h>

#include <cmath>
#include <csignal>
#include <cstdlib>

#include "base/Log.h"
#include "base/Platform.h"
#include "base/QuitRequest.h"
#include "storage/VFS.h"
#include "host/Clock.h"
#include "host/Window.h"

namespace talvik {

namespace {

double now_ms() { return current_clock().now_ms(); }

typedef void (*SignalHandler)(int);
SignalHandler g_previous_sigint = SIG_DFL;
SignalHandler g_previous_sigterm = SIG_DFL;
volatile sig_atomic_t g_quit_signals = 0;

bool is_handler(SignalHandler handler) { return handler != SIG_DFL && handler != SIG_IGN && handler != SIG_ERR; }

void on_quit_signal(int sig) {
    SignalHandler previous = sig == SIGINT ? g_previous_sigint : g_previous_sigterm;
    if (g_quit_signals++ > 0 || !is_handler(previous)) {
        // The signal is blocked while its handler runs: it ends the process
        // as soon as this returns.
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    // A script call that runs meanwhile is stopped for it.
    note_quit_request();
    // SDL's handler turns the signal into a quit request at its next look
    // at the queue, and installs itself again.
    previous(sig);
    signal(sig, on_quit_signal);
}

// The close button, seen as SDL takes it from the window system (also
// while a script runs: the script watch has SDL look).
int note_close_button(void*, SDL_Event* event) {
    if (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_CLOSE)
        note_quit_request();
    return 0;
}

}  // namespace

void watch_quit_signals() {
    g_previous_sigint = signal(SIGINT, on_quit_signal);
    g_previous_sigterm = signal(SIGTERM, on_quit_signal);
}

Application::Application(int argc, const char* const* argv)
    : m_argv(argv, argv + (argc > 0 ? argc : 0)), m_base_directory(platform_base_directory()) {
    if (m_base_directory.empty()) {
        log_message(LOG_WARNING, "Unable to determine base directory, fallback to \".\"");
        m_base_directory = "./";
    }
    m_desktop_directory = platform_desktop_directory();
    m_wait_for_events = getenv("TALVIK_BUSY_LOOP") == nullptr;
    m_vfs = std::make_unique<VFS>();
    SDL_AddEventWatch(note_close_button, nullptr);
}

Application::~Application() {
    close_windows();
    delete_retired_windows();
    SDL_DelEventWatch(note_close_button, nullptr);
    drop_idle_callbacks();
}

void Application::set_base_directory(const char* directory) { m_base_directory = directory; }

void Application::redirect_script_directories(const char* base, const char* desktop) {
    m_script_base_directory = base;
    m_desktop_directory = desktop;
}

std::string Application::data_file_path(const char* name) const { return m_base_directory + name; }

bool Application::add_idle_callback(void (*fn)(void* data), void (*drop)(void* data), void* data) {
    if (m_num_idle_callbacks + 1 >= MAX_IDLE_CALLBACKS) {
        log_message(LOG_ERROR, "Idle callback limit exceeded");
        return false;
    }
    m_idle_callbacks[m_num_idle_callbacks] = IdleCallback{fn, drop, data};
    ++m_num_idle_callbacks;
    return true;
}

void Application::run_idle_callbacks() {
    // A callback may queue another; it runs in this same pass.
    for (int i = 0; i < m_num_idle_callbacks; ++i) {
        IdleCallback callback = m_idle_callbacks[i];
        callback.idle_fn(callback.idle_data);
        m_idle_callbacks[i] = IdleCallback{nullptr, nullptr, nullptr};
    }
    m_num_idle_callbacks = 0;
}

void Application::drop_idle_callbacks() {
    // Dropping runs no script, so nothing can be queued meanwhile.
    for (int i = 0; i < m_num_idle_callbacks; ++i) {
        IdleCallback callback = m_idle_callbacks[i];
        if (callback.drop_fn)
            callback.drop_fn(callback.idle_data);
        m_idle_callbacks[i] = IdleCallback{nullptr, nullptr, nullptr};
    }
    m_num_idle_callbacks = 0;
}

void Application::replace_window(Window* window) {
    if (window && m_closing_windows) {
        log_message(LOG_WARNING, "No new window while the program ends");
        window->close();
        delete window;
        window = nullptr;
    }
    Window* old = m_window;
    m_window = window;
    if (old) {
        old->close();
        if (old->busy()) {
            old->set_next_retired(m_retired_windows);
            m_retired_windows = old;
        } else
            delete old;
    }
    // Closing a window stops text input, which SDL keeps for the whole
    // program: each new window starts with it on, as the first one does.
    // A completion run by the close may have replaced the window already.
    if (window && m_window == window)
        window->start_text_input();
}

void Application::close_windows() {
    m_closing_windows = true;
    // Closing runs completions, which may have made the window anew.
    while (m_window)
        replace_window(nullptr);
    m_closing_windows = false;
}

void Application::delete_retired_windows() {
    while (Window* window = m_retired_windows) {
        m_retired_windows = window->next_retired();
        delete window;
    }
}

void Application::dispatch_event(const SDL_Event& event) {
    if (m_event_tap)
        m_event_tap(m_event_tap_user, event);
    if (event.type == SDL_QUIT) {
        note_quit_delivered();
        if (m_window)
            m_window->handle_close();
        else
            m_running = false;
        return;
    }
    // Every handler may replace the window: it is read again for each event.
    Window* window = m_window;
    if (!window)
        return;
    if (is_window_timer_event(event)) {
        // The timer names the window that started it; a replaced window's
        // events may still be queued.
        if (window->owns_timer_event(event))
            window->handle_timer(event);
        else
            log_message(LOG_WARNING, "Windowless timer event");
        return;
    }
    if (event.type == SDL_WINDOWEVENT) {
        // SDL follows the close button's event with a quit request, unless
        // another of its windows is still open: either way it is served.
        if (event.window.event == SDL_WINDOWEVENT_CLOSE)
            note_quit_delivered();
        if (event.window.windowID != SDL_GetWindowID(window->sdl_window()))
            return;
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            window->mark_exposed();
            return;
        }
    }
    WindowEvent window_event;
    if (window_event_from_sdl(event, &window_event))
        window->dispatch(window_event);
}

void Application::drop_pending_events() {
    // What arrived while the handler was busy may not be in SDL's queue yet.
    SDL_PumpEvents();
    SDL_Event event;
    while (m_running && SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        window_timer_event_taken(event);
        if (event.type == SDL_QUIT)
            dispatch_event(event);
    }
    m_flush_event_stream = false;
}

void Application::poll_events() {
    // A flush asked for outside the event handlers drops this round.
    if (m_flush_event_stream) {
        drop_pending_events();
        return;
    }
    SDL_PumpEvents();
    // Only the events queued now: those that arrive meanwhile wait for the
    // next round, so that no flood of them (a timer slower than its period,
    // a stream of motion) keeps the frame and the idle callbacks waiting.
    int count = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    for (int i = 0; i < count && m_running; i++) {
        SDL_Event event;
        if (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1)
            break;
        window_timer_event_taken(event);
        dispatch_event(event);
        if (m_flush_event_stream) {
            drop_pending_events();
            break;
        }
    }
}

bool Application::frame_pending() const {
    return m_window && (m_window->has_animations() || m_window->needs_redraw() || m_window->needs_present() ||
                        m_window->first_frame_due());
}

void Application::run_frame() {
    double now = now_ms();
    bool paced = m_wait_for_events && m_running;
    if (paced && now < m_next_frame_ms)
        return;
    // On time (less than a period late) the cadence is kept; after a pause
    // or a slow frame it starts again from now.
    double interval = m_window->frame_interval_ms();
    m_next_frame_ms = now - m_next_frame_ms < interval ? m_next_frame_ms + interval : now + interval;
    // A tick may replace the window: read it again before each step.
    if (m_window && m_window->has_animations())
        m_window->update_animations(current_clock().ticks_ms());
    // The whole of a new window's first frame is drawn, whatever the script
    // invalidated before it.
    if (m_window && m_window->first_frame_due())
        m_window->invalidate();
    if (m_window && m_window->needs_redraw())
        m_window->redraw();
    else if (m_window && m_window->needs_present())
        m_window->present_again();
}

void Application::wait_for_work() {
    // A pending flush must meet the next poll round at once, or it would
    // drop an event that came later.
    if (m_num_idle_callbacks != 0 || m_flush_event_stream)
        return;
    int timeout = m_max_wait_ms;
    if (frame_pending()) {
        double left = m_next_frame_ms - now_ms();
        if (left <= 0)
            return;
        timeout = int(std::ceil(left));
    }
    // Waits without taking the event: the next poll round gets it.
    SDL_WaitEventTimeout(nullptr, timeout);
}

void Application::begin_run() {
    ASSERT(!running());
    // A stop asked for before the loop (in setup) still counts.
    m_running = !m_stop_requested;
    run_idle_callbacks();
    if (!m_window) {
        log_message(LOG_INFO, "Attempt to enter main loop without a window, exiting");
        m_running = false;
    }
}

void Application::run_iteration() {
    poll_events();
    // After a stop the iteration still draws what is due and runs the
    // idle callbacks, unpaced; then the loop ends.
    if (frame_pending())
        run_frame();
    delete_retired_windows();
    run_idle_callbacks();
}

bool Application::has_pending_work() const { return m_num_idle_callbacks != 0 || m_flush_event_stream; }

void Application::run() {
    begin_run();
    while (m_running) {
        run_iteration();
        if (m_running && m_wait_for_events)
            wait_for_work();
    }
}

}  // namespace talvik
