// A private X server (Xvfb) for the tests that need a real X11 window,
// background programs that run beside it, and how a child starts a program.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class XvfbServer {
public:
    // Starts Xvfb on a free display with scripts/xvfb-server.sh, as the
    // scripts do; display() is empty when it could not.
    // extra_args are passed on to Xvfb ("-dpi", "192", say).
    XvfbServer(int width = 640, int height = 480, const std::vector<std::string>& extra_args = {});
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    static bool available();
    const std::string& display() const { return m_display; }  // ":N"
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// A program started in the background with its output in a file.
class BackgroundProgram {
public:
    BackgroundProgram(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::vector<std::string>& extra_env, const std::string& output_path);
    ~BackgroundProgram();  // kills the program if it still runs
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Exit status, or 128 + signal; -1 when it has not ended within the wait.
    int wait_exit(int max_wait_ms);
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// The child's side of starting a program, just after fork(): into cwd
// (unless empty), with the extra environment ("NAME=value"), then the
// program; a failed chdir ends the child with 126, a failed exec with 127.
[[noreturn]] void exec_in_child(const std::vector<std::string>& argv, const std::string& cwd,
                                const std::vector<std::string>& extra_env);

// Polls the file until it holds the text, up to max_wait_ms; a readiness
// wait for a program in the background, not a measurement.
bool wait_for_text(const std::string& path, const std::string& text, int max_wait_ms);
