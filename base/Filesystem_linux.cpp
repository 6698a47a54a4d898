// The platform layer for Linux: UTF-8 paths go to the POSIX calls unchanged.
#include "base/Platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/NoThrow.h"
#include "base/PlatformFailures.h"

namespace talvik {

bool platform_is_separator(char c) { return c == '/'; }

FILE* platform_fopen(const char* path, const char* mode) { return fopen(path, mode); }

namespace {

// The stream of a descriptor opened without blocking (a FIFO would wait for
// its other end), when it is a regular file; it then blocks as usual.
FILE* regular_stream(int fd, const char* mode, bool* not_regular) {
    if (fd < 0)
        return nullptr;
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    if (known && !S_ISREG(st.st_mode)) {
        close(fd);
        *not_regular = true;
        return nullptr;
    }
    int flags = known ? fcntl(fd, F_GETFL) : -1;
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    FILE* file = fdopen(fd, mode);
    if (!file)
        close(fd);
    return file;
}

}  // namespace

FILE* platform_open_regular_file(const char* path, bool* not_regular) {
    *not_regular = false;
    return regular_stream(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), "rb", not_regular);
}

FILE* platform_open_log_file(const char* path, bool* not_regular) {
    *not_regular = false;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    // A link, a FIFO that no one reads, a folder.
    if (fd < 0 && (errno == ELOOP || errno == ENXIO || errno == EISDIR)) {
        *not_regular = true;
        return nullptr;
    }
    return regular_stream(fd, "a", not_regular);
}

bool platform_path_exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

bool platform_delete_file(const char* path) { return unlink(path) == 0; }

bool platform_stream_length(FILE* file, uint64_t* length) {
    if (fseeko(file, 0, SEEK_END) != 0)
        return false;
    off_t end = ftello(file);
    if (end < 0 || fseeko(file, 0, SEEK_SET) != 0)
        return false;
    *length = uint64_t(end);
    return true;
}

bool platform_readable_by_others(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH));
}

bool platform_same_directory(const char* a, const char* b) {
    // "" is the current directory, as it is for a file name joined to it.
    struct stat sa, sb;
    return stat(*a ? a : ".", &sa) == 0 && stat(*b ? b : ".", &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool platform_write_all(FileHandle handle, const void* bytes, size_t size) {
    const char* p = static_cast<const char*>(bytes);
    if (platform_injected_failure(PlatformOp::WRITE)) {
        ssize_t written = write(int(handle), p, size / 2);
        (void)written;
        errno = ENOSPC;
        return false;
    }
    while (size > 0) {
        ssize_t n = write(int(handle), p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool platform_close_file(FileHandle handle) { return close(int(handle)) == 0; }

bool platform_create_temp_file(const char* prefix, std::string* path, FileHandle* handle) {
    std::string name;
    if (!run_nothrow("platform_create_temp_file", [&] { name = std::string(prefix) + "XXXXXX"; })) {
        errno = ENOMEM;
        return false;
    }
    int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0) {
        path->clear();
        *handle = INVALID_FILE_HANDLE;
        return false;
    }
    // The permissions an ordinary new file gets, not mkostemp's 0600.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0644 & ~mask);
    path->swap(name);
    *handle = fd;
    return true;
}

bool platform_sync_file(FileHandle handle) {
    if (platform_injected_failure(PlatformOp::SYNC_FILE))
        return false;
    return fsync(int(handle)) == 0;
}

bool platform_rename_file(const char* from, const char* to) {
    if (platform_injected_failure(PlatformOp::RENAME))
        return false;
    return rename(from, to) == 0;
}

namespace {

// A link to the new name, then the old one removed: where the file system
// refuses renameat2's flag, link() too fails on a name that is taken.
NewNameResult link_to_free_name(const char* from, const char* to) {
    if (link(from, to) != 0)
        return errno == EEXIST ? NewNameResult::NAME_TAKEN : NewNameResult::FAILED;
    if (unlink(from) == 0)
        return NewNameResult::DONE;
    int error = errno;
    unlink(to);
    errno = error;
    return NewNameResult::FAILED;
}

}  // namespace

NewNameResult platform_move_to_free_name(const char* from, const char* to) {
    if (platform_injected_failure(PlatformOp::RENAME))
        return NewNameResult::FAILED;
    bool refused = platform_injected_failure(PlatformOp::NO_REPLACE_REFUSED);
    if (!refused && renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return NewNameResult::DONE;
    // EINVAL: the file system knows no such flag; ENOSYS: the kernel no renameat2.
    if (refused || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
        return link_to_free_name(from, to);
    return errno == EEXIST ? NewNameResult::NAME_TAKEN : NewNameResult::FAILED;
}

const char* platform_last_error() { return strerror(errno); }

namespace {

bool is_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string with_trailing_slash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// XDG_DESKTOP_DIR from the user-dirs file: a line XDG_DESKTOP_DIR="$HOME/Desktop",
// where the value may start with $HOME and is otherwise an absolute path.
bool desktop_from_user_dirs(const char* home, std::string& desktop) {
    const char* config_home = getenv("XDG_CONFIG_HOME");
    std::string file_path;
    if (config_home && *config_home)
        file_path = std::string(config_home) + "/user-dirs.dirs";
    else if (home)
        file_path = std::string(home) + "/.config/user-dirs.dirs";
    else
        return false;
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(file_path.c_str(), "r"), fclose);
    if (!f)
        return false;

    char line[4096];
    const char key[] = "XDG_DESKTOP_DIR=";
    while (fgets(line, sizeof line, f.get())) {
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (strncmp(p, key, sizeof key - 1) != 0)
            continue;
        p += sizeof key - 1;
        if (*p != '"')
            continue;
        ++p;
        const char* end = strchr(p, '"');
        if (!end)
            continue;
        size_t len = size_t(end - p);
        if (len >= 5 && strncmp(p, "$HOME", 5) == 0 && (len == 5 || p[5] == '/')) {
            if (home) {
                desktop = home + std::string(p + 5, len - 5);
                return true;
            }
        } else if (len > 0 && p[0] == '/') {
            desktop.assign(p, len);
            return true;
        }
    }
    return false;
}

}  // namespace

std::string platform_desktop_directory() {
    std::string result;
    run_nothrow("platform_desktop_directory", [&] {
        const char* home = getenv("HOME");
        std::string desktop;
        bool found = desktop_from_user_dirs(home, desktop);
        if (!found && home && *home) {
            desktop = std::string(home) + "/Desktop";
            found = is_directory(desktop.c_str());
        }
        if (found)
            result = with_trailing_slash(desktop);
    });
    return result;
}

std::string platform_temp_directory() {
    std::string result;
    run_nothrow("platform_temp_directory", [&] {
        const char* folder = getenv("TMPDIR");
        result = with_trailing_slash(folder && *folder ? folder : "/tmp");
    });
    return result;
}

std::string platform_base_directory() {
    std::string result;
    // The link names the running program's file; it may be longer than any
    // fixed buffer, so the buffer grows until the whole target fits.
    run_nothrow("platform_base_directory", [&] {
        for (size_t size = 256; size <= (size_t(1) << 20); size *= 2) {
            std::vector<char> path(size);
            ssize_t length = readlink("/proc/self/exe", path.data(), size);
            if (length < 0)
                return;
            if (size_t(length) < size) {
                const char* slash = static_cast<const char*>(memrchr(path.data(), '/', size_t(length)));
                if (slash)
                    result.assign(path.data(), size_t(slash + 1 - path.data()));
                return;
            }
        }
    });
    return result;
}

const char* platform_name() { return "Linux"; }

char** platform_utf8_arguments(int*, char** argv) { return argv; }

}  // namespace talvik
