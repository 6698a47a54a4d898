// The host's central object: the window, the base of the archive chain,
// the command-line arguments, the directories and the idle-callback queue.
//
// Scripts run from the host's callbacks (handlers, timers, animations, idle
// functions, user fonts, finalisers), and a callback may release, replace
// or close anything: the application object, its window, the context it was
// given. So the host never calls a script while a change of its own is half
// done: it finishes the change first, or pins what it still uses after the
// call (a busy window is closed at once but deleted at the loop's next safe
// point; a cairo object is referenced for the call).
#pragma once

#include <memory>
#include <string>
#include <vector>

union SDL_Event;

namespace talvik {

class VFS;
class Window;

constexpr int MAX_IDLE_CALLBACKS = 10;

// The first SIGTERM or SIGINT asks the script to quit, as a close of the
// window does; a second one ends the process at once, whatever runs.
void watch_quit_signals();

struct IdleCallback {
    void (*idle_fn)(void* data);
    // Frees data without running it: the loop never came to it.
    void (*drop_fn)(void* data);
    void* idle_data;
};

class Application {
public:
    // The arguments after the program path.
    Application(int argc, const char* const* argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Base directory + name; throws std::bad_alloc.
    std::string data_file_path(const char* name) const;

    // The main loop. Frames (animation updates, redraws) are paced to the
    // display's refresh rate; between them, and when nothing is due at all,
    // it waits for the next event, which input and the window timer post.
    // TALVIK_BUSY_LOOP in the environment, or set_wait_for_events(false),
    // makes it poll and draw unpaced, as a baseline for measurements.
    void run();
    void set_wait_for_events(bool wait) { m_wait_for_events = wait; }
    // run() in parts, for a driver that runs the loop itself (a replay on a
    // virtual clock, a runner that also watches files): begin_run as run
    // starts, then run_iteration and wait_for_work while running().
    void begin_run();
    void run_iteration();
    void wait_for_work();
    // The longest wait_for_work waits for an event.
    void set_max_wait_ms(int ms) { m_max_wait_ms = ms; }
    // Whether a frame (animation update, redraw) is due, and from when on
    // the clock; and whether idle callbacks or a flush wait for the next pass.
    bool frame_pending() const;
    double next_frame_ms() const { return m_next_frame_ms; }
    bool has_pending_work() const;
    // Called with every event the loop hands on, before it does.
    typedef void (*EventTap)(void* user, const SDL_Event& event);
    void set_event_tap(EventTap tap, void* user) {
        m_event_tap = tap;
        m_event_tap_user = user;
    }
    // Ends the loop after the handler or callback that calls it: the events
    // still queued are not dispatched. A stop before run (from setup) is kept.
    void stop() {
        m_running = false;
        m_stop_requested = true;
    }
    bool running() const { return m_running; }
    // Drops the events still queued now, quit requests aside, and those
    // that reach SDL meanwhile (SDL is asked for them first).
    void flush_event_stream() { m_flush_event_stream = true; }
    bool add_idle_callback(void (*fn)(void* data), void (*drop)(void* data), void* data);
    void run_idle_callbacks();
    // Drops the callbacks still queued (setup failed, or the loop has ended);
    // the destructor does it too, for a host that keeps its scripting state.
    void drop_idle_callbacks();

    int arg_count() const { return int(m_argv.size()); }
    const char* arg(int i) const { return m_argv[i].c_str(); }
    const char* base_dir() const { return m_base_directory.c_str(); }
    // Where data files are looked for instead of the executable's directory
    // (a contest run from its folder); ends with a separator.
    void set_base_directory(const char* directory);
    // Null when there is none.
    const char* desktop_dir() const { return m_desktop_directory.empty() ? nullptr : m_desktop_directory.c_str(); }
    // What get_base_directory gives scripts: the base directory unless
    // redirected. A replay redirects it and the desktop into a scratch
    // folder, so that the result files it saves stay out of the contest's
    // way, while data files are still read from the base directory. Both
    // end with a separator.
    const char* script_base_dir() const {
        return (m_script_base_directory.empty() ? m_base_directory : m_script_base_directory).c_str();
    }
    void redirect_script_directories(const char* base, const char* desktop);
    Window* window() const { return m_window; }
    // Makes window (or none) the current window and destroys the old one.
    // An old window in the middle of its redraw or animation update is
    // closed now and deleted when that has returned.
    void replace_window(Window* window);
    // Closes the window for good, at the end: a completion delivered
    // meanwhile gets no new window (it is refused, logged), or one that
    // makes another whenever its own closes would never let the end come.
    void close_windows();
    VFS* vfs() const { return m_vfs.get(); }

private:
    void dispatch_event(const SDL_Event& event);
    void poll_events();
    void drop_pending_events();
    void run_frame();
    void delete_retired_windows();

    Window* m_window = nullptr;
    std::unique_ptr<VFS> m_vfs;
    bool m_running = false;
    bool m_stop_requested = false;
    std::vector<std::string> m_argv;
    // Each ends with a separator; no directory is empty, which stands for none.
    std::string m_base_directory;
    std::string m_desktop_directory;
    std::string m_script_base_directory;  // none: the base directory
    IdleCallback m_idle_callbacks[MAX_IDLE_CALLBACKS] = {};
    int m_num_idle_callbacks = 0;
    bool m_flush_event_stream = false;
    bool m_wait_for_events = true;
    double m_next_frame_ms = 0;  // when the next paced frame is due
    // Every wake-up the loop needs comes as an event (input, the window
    // timer, a quit request); the timeout only bounds the harm of a lost one.
    int m_max_wait_ms = 10000;
    EventTap m_event_tap = nullptr;
    void* m_event_tap_user = nullptr;
    Window* m_retired_windows = nullptr;  // closed while busy, linked by next_retired
    bool m_closing_windows = false;       // in close_windows
};

}  // namespace talvik
