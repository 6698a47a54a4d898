// The host's central object: the window, the base of the archive chain,
// the command-line arguments, the directories and the idle-callback queue.
#pragma once

class VFS;
class Window;

constexpr int MAX_IDLE_CALLBACKS = 10;

struct IdleCallback {
    void (*idle_fn)(void* data);
    void* idle_data;
};

class Application {
public:
    // The arguments after the program path.
    Application(int argc, const char* const* argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Base directory + name, malloc'ed.
    char* data_file_path(const char* name) const;

    void run();
    void stop() { m_running = false; }
    bool running() const { return m_running; }
    void flush_event_stream() { m_flush_event_stream = true; }
    bool add_idle_callback(void (*fn)(void* data), void* data);
    void run_idle_callbacks();

    int arg_count() const { return m_argc; }
    const char* arg(int i) const { return m_argv[i]; }
    const char* base_dir() const { return m_base_directory; }
    const char* desktop_dir() const { return m_desktop_directory; }
    Window* window() const { return m_window; }
    VFS* vfs() const { return m_vfs; }

private:
    Window* m_window = nullptr;
    VFS* m_vfs = nullptr;
    bool m_running = false;
    int m_argc = 0;
    char** m_argv = nullptr;
    char* m_base_directory = nullptr;
    char* m_desktop_directory = nullptr;
    IdleCallback m_idle_callbacks[MAX_IDLE_CALLBACKS] = {};
    int m_num_idle_callbacks = 0;
    bool m_flush_event_stream = false;
};
