#include "PackCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ByteBuffer.h"
#include "EncryptedArchive.h"
#include "Log.h"
#include "Platform.h"
#include "VFS.h"

namespace {

int fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    fputs("talvik-pack: ", stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
    return 1;
}

// Every regular file below root, as paths relative to it with "/" separators.
bool collect_files(const std::string& root, const std::string& relative, std::vector<std::string>& out,
                   std::string& error) {
    std::string path = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        error = "cannot read directory " + path + ": " + strerror(errno);
        return false;
    }
    bool ok = true;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat st;
        if (stat((root + "/" + child).c_str(), &st) != 0) {
            error = "cannot read " + root + "/" + child + ": " + strerror(errno);
            ok = false;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            if (!collect_files(root, child, out, error)) {
                ok = false;
                break;
            }
        } else if (S_ISREG(st.st_mode)) {
            out.push_back(child);
        }
    }
    closedir(dir);
    return ok;
}

bool write_file(const char* path, const uint8_t* data, uint32_t size, std::string& error) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::string("cannot write ") + path + ": " + strerror(errno);
        return false;
    }
    bool written = platform_write_all(fd, data, size);
    int saved_errno = errno;
    bool closed = close(fd) == 0;
    if (!written || !closed) {
        error = std::string("cannot write ") + path + ": " + strerror(written ? errno : saved_errno);
        return false;
    }
    return true;
}

// Reads, unpacks and loads an archive; messages from the runtime's own
// loader reach standard output through the log.
bool open_archive(const char* archive_path, const EncryptionKey* key, VFS& vfs, std::string& error) {
    ByteBuffer buffer;
    if (!buffer.read_file(archive_path)) {
        error = std::string("cannot read ") + archive_path;
        return false;
    }
    if (key && !decrypt_archive_file(buffer, *key)) {
        error = std::string("cannot decrypt ") + archive_path + ": wrong password, or not an encrypted archive";
        return false;
    }
    if (!key && !buffer.decompress()) {
        error = std::string(archive_path) + " is not a packed archive (damaged or truncated)";
        return false;
    }
    if (!vfs.load_from_buffer(buffer)) {
        error = std::string(archive_path) + " holds a malformed archive image";
        return false;
    }
    return true;
}

// A name that could leave the target folder, or that names no file.
bool is_unsafe_name(const std::string& name) {
    if (name.empty() || name[0] == '/')
        return true;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..")
            return true;
        start = end + 1;
    }
    return name.back() == '/';
}

// Creates every folder on the way to a file below root, refusing symbolic
// links so that nothing is written outside root.
bool make_parent_dirs(const std::string& root, const std::string& name, std::string& error) {
    size_t slash = name.find('/');
    while (slash != std::string::npos) {
        std::string dir = root + "/" + name.substr(0, slash);
        struct stat st;
        if (lstat(dir.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                error = "cannot create folder " + dir + ": a file or link is in the way";
                return false;
            }
        } else if (mkdir(dir.c_str(), 0755) != 0) {
            error = "cannot create folder " + dir + ": " + strerror(errno);
            return false;
        }
        slash = name.find('/', slash + 1);
    }
    return true;
}

}  // namespace

int pack_command(const char* dir, const char* out_path, const EncryptionKey* key) {
    log_init(LOG_INFO, nullptr);
    std::vector<std::string> names;
    std::string error;
    if (!collect_files(dir, "", names, error))
        return fail("%s", error.c_str());
    // Byte-wise order: the same tree always gives the same bytes.
    std::sort(names.begin(), names.end());

    VFS vfs;
    for (const std::string& name : names) {
        ByteBuffer content;
        std::string path = std::string(dir) + "/" + name;
        if (!content.read_file(path.c_str()))
            return fail("cannot read %s", path.c_str());
        if (!vfs.add_entry(name.c_str(), content.data(), content.size()))
            return fail("archive too large at %s", path.c_str());
    }
    ByteBuffer image;
    if (!vfs.write_image(image))
        return fail("archive too large");
    if (image.size() > MAX_UNPACKED_SIZE)
        return fail("archive image of %u bytes exceeds the limit of %u bytes", image.size(), MAX_UNPACKED_SIZE);
    if (key) {
        if (!encrypt_archive_image(image, *key))
            return fail("cannot encrypt the archive");
    } else if (image.compress() < 0) {
        return fail("cannot compress the archive");
    }
    if (!write_file(out_path, image.data(), image.size(), error))
        return fail("%s", error.c_str());
    return 0;
}

int list_command(const char* archive_path, const EncryptionKey* key) {
    log_init(LOG_INFO, nullptr);
    VFS vfs;
    std::string error;
    if (!open_archive(archive_path, key, vfs, error))
        return fail("%s", error.c_str());
    for (uint32_t i = 0; i < vfs.num_entries(); ++i)
        printf("%10u  %s\n", vfs.entry(i).size, vfs.entry(i).name);
    return 0;
}

int extract_command(const char* archive_path, const char* dir, const EncryptionKey* key) {
    log_init(LOG_INFO, nullptr);
    VFS vfs;
    std::string error;
    if (!open_archive(archive_path, key, vfs, error))
        return fail("%s", error.c_str());
    // Every name is checked before anything is written.
    for (uint32_t i = 0; i < vfs.num_entries(); ++i)
        if (is_unsafe_name(vfs.entry(i).name))
            return fail("refusing to extract unsafe file name '%s'", vfs.entry(i).name);

    if (mkdir(dir, 0755) != 0 && errno != EEXIST)
        return fail("cannot create folder %s: %s", dir, strerror(errno));
    for (uint32_t i = 0; i < vfs.num_entries(); ++i) {
        std::string name = vfs.entry(i).name;
        if (!make_parent_dirs(dir, name, error))
            return fail("%s", error.c_str());
        std::string path = std::string(dir) + "/" + name;
        if (!write_file(path.c_str(), vfs.entry_data(i), vfs.entry(i).size, error))
            return fail("%s", error.c_str());
    }
    return 0;
}
