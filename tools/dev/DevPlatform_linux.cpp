/*
 * Runs programs with their output captured and watches folders through inotify. run_program()
 * forks, sends the child's standard output and error into one pipe, reads that to its end and then
 * collects the exit status. FolderWatch keeps one inotify descriptor: start() sets watches on the
 * folder tree, and changed() empties the event queue and extends the watches when a folder
 * appears.
 */
#include "tools/dev/DevPlatform.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace talvik {

namespace fs = std::filesystem;

long process_id() { return long(getpid()); }

bool run_program(const std::vector<std::string>& argv, const std::string& directory, std::string& output) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return false;
    // Everything the child needs is made before the fork.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        dup2(pipe_fds[1], 2);
        close(pipe_fds[0]);
        // The copies at 1 and 2 stay open, so the original descriptor is no longer needed.
        close(pipe_fds[1]);
        if (chdir(directory.c_str()) != 0)
            _exit(126);
        execvp(args[0], args.data());
        // _exit() does not flush the stdio buffers copied from the parent, which would write their
        // text twice. 127 is the status the parent reads as not started.
        _exit(127);
    }
    // While the parent held a write end of its own, the read below would never see the end of the
    // output.
    close(pipe_fds[1]);
    char buffer[4096];
    ssize_t n;
    // Reading comes before waitpid(): a child that fills the pipe blocks until someone reads, and
    // would never exit.
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            output.append(buffer, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

FolderWatch::~FolderWatch() {
    if (m_fd >= 0)
        close(m_fd);
}

// An inotify watch covers one folder, not those below it, so each folder found gets its own.
// Adding a folder that is already watched only updates its watch, which lets changed() call this
// again for the whole tree.
void FolderWatch::add_folders(const std::string& folder) {
    const uint32_t mask = IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY;
    inotify_add_watch(m_fd, folder.c_str(), mask);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fs::u8path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_directory(sec))
            inotify_add_watch(m_fd, it->path().u8string().c_str(), mask);
    }
}

bool FolderWatch::start(const std::string& folder) {
    m_folder = folder;
    // Without IN_NONBLOCK the read in changed() would wait once the queue is empty. IN_CLOEXEC
    // keeps the descriptor out of programs started later.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0)
        return false;
    add_folders(folder);
    return true;
}

bool FolderWatch::changed() {
    if (m_fd < 0)
        return false;
    bool any = false, new_folder = false;
    alignas(struct inotify_event) char buffer[8192];
    ssize_t n;
    while ((n = read(m_fd, buffer, sizeof buffer)) > 0) {
        for (char* p = buffer; p < buffer + n;) {
            const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(p);
            // Editors' swap and backup files come and go on every key.
            bool hidden = e->len > 0 && (e->name[0] == '.' || e->name[strlen(e->name) - 1] == '~');
            // Names such as ".a.swp" and "a.lua~" do not count. An event without a name concerns
            // the watched folder itself and does.
            if (!hidden)
                any = true;
            if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO)))
                new_folder = true;
            // Records vary in length: a fixed header, then len bytes that hold the name and its
            // padding.
            p += sizeof(struct inotify_event) + e->len;
        }
    }
    // Folders made since are watched from now on.
    if (new_folder)
        add_folders(m_folder);
    return any;
}

const char* luacheck_missing_note() {
    return "luacheck is not installed (Debian package lua-check): unknown globals are not checked";
}

}  // namespace talvik
