#include "Application.h"

#include <cstdlib>
#include <cstring>

#include "Filesystem.h"
#include "Log.h"
#include "VFS.h"

Application::Application(int argc, const char* const* argv) {
    m_base_directory = base_directory();
    if (!m_base_directory) {
        log_message(LOG_WARNING, "Unable to determine base directory, fallback to \".\"");
        m_base_directory = strdup("./");
    }
    m_desktop_directory = desktop_directory();
    m_vfs = new VFS();
    m_argc = argc;
    m_argv = static_cast<char**>(calloc(size_t(argc > 0 ? argc : 1), sizeof(char*)));
    for (int i = 0; i < argc; ++i)
        m_argv[i] = strdup(argv[i]);
}

Application::~Application() {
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

void Application::run() {
    ASSERT(!running());
    m_running = true;
    run_idle_callbacks();
    if (!m_window) {
        log_message(LOG_INFO, "Attempt to enter main loop without a window, exiting");
        m_running = false;
    }
}
