/*
 * Starts child programs with fork() and execv(), and waits for them or for their output by
 * polling. Both constructors hand their child to exec_in_child, which does not return. The display
 * server reports its display number over a pipe, so that constructor blocks until the number
 * arrives, the pipe closes or a wait runs out. m_pid holds the child to reap, and the destructors
 * do nothing when it is not positive.
 */
#include "tests/support/Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

const char XVFB[] = "/usr/bin/Xvfb";

}  // namespace

void exec_in_child(const std::vector<std::string>& argv, const std::string& cwd,
                   const std::vector<std::string>& extra_env) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
    // putenv() keeps the pointer it is given, so each entry needs a copy that outlives the loop;
    // execv() then passes the changed environment on.
    for (const std::string& entry : extra_env)
        putenv(strdup(entry.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

bool XvfbServer::available() { return access(XVFB, X_OK) == 0; }

XvfbServer::XvfbServer(int width, int height, const std::vector<std::string>& extra_args) {
    int fds[2];
    if (!available() || pipe(fds) != 0)
        return;
    m_pid = fork();
    if (m_pid == 0) {
        close(fds[0]);
        // The scripts start theirs with the same command line.
        std::vector<std::string> argv = {"/bin/sh", TALVIK_SOURCE_DIR "/scripts/xvfb-server.sh", std::to_string(fds[1]),
                                         std::to_string(width) + "x" + std::to_string(height)};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        exec_in_child(argv, "", {});
    }
    // Without this close the parent's own write end would keep the pipe open, and read() could not
    // see end of file if the child dies early.
    close(fds[1]);
    std::string number;
    pollfd p = {fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (!number.empty())
        m_display = ":" + number;
}

XvfbServer::~XvfbServer() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, const std::string& cwd,
                                     const std::vector<std::string>& extra_env, const std::string& output_path) {
    m_pid = fork();
    if (m_pid == 0) {
        int out = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        exec_in_child(argv, cwd, extra_env);
    }
}

BackgroundProgram::~BackgroundProgram() {
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
}

int BackgroundProgram::wait_exit(int max_wait_ms) {
    for (int waited = 0; waited <= max_wait_ms; waited += 20) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // Forgetting the reaped pid keeps the destructor from signalling an unrelated process
            // that got the same number.
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(20000);
    }
    return -1;
}

bool wait_for_text(const std::string& path, const std::string& text, int max_wait_ms) {
    for (int waited = 0; waited <= max_wait_ms; waited += 20) {
        // Opened anew on each pass, so text appended since the last look is seen; a file not there
        // yet reads as empty.
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        if (content.str().find(text) != std::string::npos)
            return true;
        usleep(20000);
    }
    return false;
}
