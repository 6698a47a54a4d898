#include "Application.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "Filesystem.h"
#include "Log.h"
#include "VFS.h"
#include "Window.h"

namespace {

// Every wake-up the loop needs comes as an event (input, the window timer,
// a quit request); the timeout only bounds the harm of a lost wake-up.
constexpr int WAIT_TIMEOUT_MS = 10000;

}  // namespace

Application::Application(int argc, const char* const* argv) {
    m_base_directory = base_directory();
    if (!m_base_directory) {
        log_message(LOG_WARNING, "Unable to determine base directory, fallback to \".\"");
        m_base_directory = strdup("./");
    }
    m_desktop_directory = desktop_directory();
    m_wait_for_events = getenv("TALVIK_BUSY_LOOP") == nullptr;
    m_vfs = new VFS();
    m_argc = argc;
    m_argv = static_cast<char**>(calloc(size_t(argc > 0 ? argc : 1), sizeof(char*)));
    for (int i = 0; i < argc; ++i)
        m_argv[i] = strdup(argv[i]);
}

Application::~Application() {
    // Closing runs completions, which may make yet another window.
    while (m_window)
        replace_window(nullptr);
    delete_retired_windows();
    delete m_vfs;
    for (int i = 0; i < m_argc; ++i)
        free(m_argv[i]);
    free(m_argv);
    free(m_base_directory);
    free(m_desktop_directory);
}

char* Application::data_file_path(const char* name) const {
    return format_string("%s%s", m_base_directory, name);
}

bool Application::add_idle_callback(void (*fn)(void* data), void* data) {
    if (m_num_idle_callbacks + 1 >= MAX_IDLE_CALLBACKS) {
        log_message(LOG_ERROR, "Idle callback limit exceeded");
        return false;
    }
    m_idle_callbacks[m_num_idle_callbacks] = IdleCallback{fn, data};
    ++m_num_idle_callbacks;
    return true;
}

void Application::run_idle_callbacks() {
    // A callback may queue another; it runs in this same pass.
    for (int i = 0; i < m_num_idle_callbacks; ++i) {
        IdleCallback callback = m_idle_callbacks[i];
        callback.idle_fn(callback.idle_data);
        m_idle_callbacks[i] = IdleCallback{nullptr, nullptr};
    }
    m_num_idle_callbacks = 0;
}

void Application::replace_window(Window* window) {
    Window* old = m_window;
    m_window = window;
    if (!old) return;
    old->close();
    if (old->busy())
        m_retired_windows.push_back(old);
    else
        delete old;
}

void Application::delete_retired_windows() {
    for (Window* window : m_retired_windows) delete window;
    m_retired_windows.clear();
}

void Application::dispatch_event(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        if (m_window)
            m_window->handle_close();
        else
            m_running = false;
        return;
    }
    // Every handler may replace the window: it is read again for each event.
    Window* window = m_window;
    if (!window) return;
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const char* name = SDL_GetScancodeName(event.key.keysym.scancode);
        uint16_t mod = event.key.keysym.mod;
        if (event.type == SDL_KEYDOWN)
            window->handle_key_down(name, key_mod_shift(mod), key_mod_ctrl(mod), key_mod_alt(mod));
        else
            window->handle_key_up(name, key_mod_shift(mod), key_mod_ctrl(mod), key_mod_alt(mod));
        break;
    }
    case SDL_TEXTINPUT:
        window->handle_text_input(event.text.text);
        break;
    case SDL_MOUSEMOTION:
        window->handle_mouse_move(event.motion.x, event.motion.y);
        break;
    case SDL_MOUSEBUTTONDOWN:
        window->handle_mouse_down(event.button.x, event.button.y, event.button.button);
        break;
    case SDL_MOUSEBUTTONUP:
        window->handle_mouse_up(event.button.x, event.button.y, event.button.button);
        break;
    case SDL_USEREVENT:
        // The timer names the window that started it; a replaced window's
        // events may still be queued.
        if (event.user.data1 == window)
            window->handle_timer();
        else
            log_message(LOG_WARNING, "Windowless timer event");
        break;
    default:
        break;
    }
}

bool Application::nothing_due() const {
    // A pending flush must meet the next poll round at once, as in a
    // polling loop, or it would drop an event that came later.
    if (m_num_idle_callbacks != 0 || m_flush_event_stream) return false;
    if (m_window && (m_window->has_animations() || m_window->needs_redraw())) return false;
    return true;
}

void Application::run() {
    ASSERT(!running());
    m_running = true;
    run_idle_callbacks();
    if (!m_window) {
        log_message(LOG_INFO, "Attempt to enter main loop without a window, exiting");
        m_running = false;
    }
    while (m_running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (m_flush_event_stream && event.type != SDL_QUIT) continue;
            dispatch_event(event);
        }
        m_flush_event_stream = false;
        if (m_window && m_window->has_animations()) m_window->update_animations(SDL_GetTicks());
        if (m_window && m_window->needs_redraw()) m_window->redraw();
        delete_retired_windows();
        run_idle_callbacks();
        // Waits without taking the event: the next poll round gets it.
        if (m_running && m_wait_for_events && nothing_due())
            SDL_WaitEventTimeout(nullptr, WAIT_TIMEOUT_MS);
    }
}
