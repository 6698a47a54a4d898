// The test helpers that start programs and touch folders, for Linux.
#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

#include <fontconfig/fontconfig.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TempDir::TempDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/talvik-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        ADD_FAILURE() << "mkdtemp failed: " << strerror(errno);
    m_path = buffer.data();
}

TempDir::~TempDir() {
    // Read-only folders made by tests must not stop the clean-up.
    run_program({"/bin/chmod", "-R", "u+rwx", m_path});
    run_program({"/bin/rm", "-rf", m_path});
}

ReadOnlyFolder::ReadOnlyFolder(const std::string& path) : m_path(path) {
    make_dirs(path);
    chmod(path.c_str(), 0555);
    // A process with root's privileges can write despite mode 0555. access then succeeds, and a
    // read-only mount takes over the job.
    if (access(path.c_str(), W_OK) != 0) {
        m_made = true;
        return;
    }
    m_mounted = mount_own_disk(path, "16k", true);
    m_made = m_mounted;
}

ReadOnlyFolder::~ReadOnlyFolder() {
    // Unmounting comes first so that the chmod reaches the folder itself and not the read-only
    // disk mounted over it.
    if (m_mounted)
        unmount_own_disk(m_path);
    chmod(m_path.c_str(), 0755);
}

bool mount_own_disk(const std::string& path, const char* size, bool read_only) {
    // Mounts made after the namespace is this program's own reach no other
    // process, and end with it.
    static const bool own_mounts =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    make_dirs(path);
    // own_mounts is worked out once per process, so a refused unshare makes every later call
    // return false as well.
    return own_mounts &&
           mount("tmpfs", path.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, (std::string("size=") + size).c_str()) == 0;
}

void unmount_own_disk(const std::string& path) { umount(path.c_str()); }

// stat follows symbolic links, so a link whose target is gone counts as not existing.
bool path_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string& path) {
    // Starting at 1 skips a leading slash. "/tmp/a/b" makes /tmp, /tmp/a and /tmp/a/b in turn; the
    // last round has no slash left and takes the whole path. Folders that exist already stay as
    // they are.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        mkdir(prefix.c_str(), 0755);
        if (slash == std::string::npos)
            break;
    }
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::vector<std::string>& extra_env, const std::string& errors_path) {
    RunResult result;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        // Without an errors path, standard error shares the pipe, so both streams end up in the
        // output in the order they were written.
        int errors = errors_path.empty() ? pipe_fds[1] : open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errors < 0)
            _exit(126);
        dup2(errors, 2);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        exec_in_child(argv, cwd, extra_env);
    }
    // The parent's copy of the write end has to go, or the read loop would never see the end of
    // the output.
    close(pipe_fds[1]);
    char chunk[4096];
    ssize_t n;
    // The pipe is drained before waiting: a child with more output than the pipe holds would
    // otherwise block and never exit. A read interrupted by a signal is tried again.
    while ((n = read(pipe_fds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            result.output.append(chunk, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal is reported as a shell does: signal 9 gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string copy_program(const std::string& program, const std::string& folder, const std::string& name) {
    std::string copy = folder + "/" + name;
    write_file(copy, read_file(program));
    // Execute permission is set explicitly so that the copy can be started.
    chmod(copy.c_str(), 0755);
    return copy;
}

const bool BACKSLASH_SEPARATES = false;
const bool SHOWS_FAILURE_MESSAGES = false;

std::vector<std::string> temp_folder_environment(const std::string& folder) { return {"TMPDIR=" + folder}; }
const char POINTER_PREFIX[] = "0x";
const char PATH_SEPARATOR[] = "/";

std::string read_text_file(const std::string& path) { return read_file(path); }

void set_env(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }

void unset_env(const std::string& name) { unsetenv(name.c_str()); }

bool make_symlink(const std::string& target, const std::string& link_path) {
    // The target need not exist, but an existing link_path makes the call fail.
    return symlink(target.c_str(), link_path.c_str()) == 0;
}

void release_font_caches() { FcFini(); }
