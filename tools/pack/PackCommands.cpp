#include "tools/pack/PackCommands.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/ByteBuffer.h"
#include "storage/EncryptedArchive.h"
#include "storage/FolderFiles.h"
#include "base/Filesystem.h"
#include "base/Log.h"
#include "storage/PackedFile.h"
#include "storage/Sealed.h"
#include "base/Platform.h"
#include "storage/VFS.h"

namespace talvik {

namespace fs = std::filesystem;

namespace {

const char* const INIT_SCRIPTS[] = {"Talvik_main.lua", "Talvik_Demo_main.lua"};

void print_line(const char* prefix, const char* format, va_list args) {
    fputs("talvik-pack: ", stderr);
    fputs(prefix, stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

int fail(const char* format, ...) TALVIK_PRINTF(1, 2);
int fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_line("", format, args);
    va_end(args);
    return 1;
}

void warn(const char* format, ...) TALVIK_PRINTF(1, 2);
void warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print_line("warning: ", format, args);
    va_end(args);
}

// Paths are UTF-8 text; std::filesystem would read them in the locale's
// encoding on some systems.
fs::path utf8_path(const std::string& text) { return fs::u8path(text); }

// Length of the UTF-8 sequence at p (at most `left` bytes) that encodes a
// character safe to print, or 0.
size_t printable_utf8_length(const unsigned char* p, size_t left) {
    size_t length = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : p[0] >= 0xC0 ? 2 : 0;
    if (length == 0 || length > left || p[0] > 0xF4)
        return 0;
    uint32_t code = p[0] & (0x7Fu >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (p[i] & 0x3Fu);
    }
    static const uint32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    bool well_formed = code >= SMALLEST[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    // C1 controls act as terminal escapes; the others reorder or hide text.
    bool control = code <= 0x9F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
                   code == 0x2028 || code == 0x2029;
    return well_formed && !control ? length : 0;
}

// An archive name as one line of plain text: control bytes (a zero byte
// too), bytes that are not UTF-8 and backslashes become \xHH and \\.
std::string printable_name(const std::string& name) {
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
    size_t left = name.size();
    while (left > 0) {
        size_t length = p[0] >= 0x80 ? printable_utf8_length(p, left) : (p[0] >= 0x20 && p[0] != 0x7F ? 1 : 0);
        if (p[0] == '\\') {
            out += "\\\\";
            length = 1;
        } else if (length == 0) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", p[0]);
            out += escaped;
            length = 1;
        } else {
            out.append(reinterpret_cast<const char*>(p), length);
        }
        p += length;
        left -= length;
    }
    return out;
}

// Says what the walk left out of the archive, and why.
void warn_left_out(const std::vector<LeftOutName>& left_out) {
    for (const LeftOutName& entry : left_out) {
        std::string name = printable_name(entry.name);
        switch (entry.why) {
        case LeftOut::HIDDEN_FILE:
        case LeftOut::HIDDEN_FOLDER:
            warn("leaving out the hidden %s %s (give --include-hidden to pack it)",
                 entry.why == LeftOut::HIDDEN_FOLDER ? "folder" : "file", name.c_str());
            break;
        case LeftOut::LINK_BACK:
            warn("leaving out %s: a link that leads back into a folder being packed", name.c_str());
            break;
        case LeftOut::OUTPUT: warn("leaving out %s: it is the output file", name.c_str()); break;
        case LeftOut::NOT_A_FILE:
            warn("leaving out %s: it is neither a regular file nor a folder", name.c_str());
            break;
        }
    }
}

// The archive file beside its final name, moved there when it is complete,
// so that a failed run leaves any earlier archive whole.
class OutputFile {
public:
    explicit OutputFile(const char* path) : m_path(path) {}
    ~OutputFile() {
        if (m_handle != INVALID_FILE_HANDLE)
            platform_close_file(m_handle);
        if (!m_temp_path.empty())
            platform_delete_file(m_temp_path.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(std::string& error) {
        std::string prefix = m_path + ".partial-";
        if (platform_create_temp_file(prefix.c_str(), &m_temp_path, &m_handle))
            return true;
        error = "cannot write " + m_path + ": " + strerror(errno);
        return false;
    }
    bool write(const uint8_t* bytes, size_t size, std::string& error) {
        if (platform_write_all(m_handle, bytes, size))
            return true;
        error = "cannot write " + m_path + ": " + strerror(errno);
        return false;
    }
    bool finish(std::string& error) {
        bool closed = platform_close_file(m_handle);
        m_handle = INVALID_FILE_HANDLE;
        if (!closed || !platform_rename_file(m_temp_path.c_str(), m_path.c_str())) {
            error = "cannot write " + m_path + ": " + strerror(errno);
            return false;
        }
        m_temp_path.clear();
        return true;
    }

private:
    std::string m_path;
    std::string m_temp_path;  // empty: none
    FileHandle m_handle = INVALID_FILE_HANDLE;
};

bool write_output(const char* out_path, const ByteBuffer& bytes, std::string& error) {
    OutputFile out(out_path);
    return out.open(error) && out.write(bytes.data(), bytes.size(), error) && out.finish(error);
}

// The archive image of the collected files, read in order piece by piece:
// the table (names and the sizes found when the files were collected), then
// each file's bytes. A file that has changed its size since is an error.
class ImageReader {
public:
    ImageReader(const std::string& dir, const std::vector<std::string>& names) : m_dir(dir), m_names(names) {}
    ~ImageReader() { close_current(); }
    ImageReader(const ImageReader&) = delete;
    ImageReader& operator=(const ImageReader&) = delete;

    bool open(std::string& error) {
        uint64_t data_size = 0;
        std::vector<uint8_t>& t = m_table;
        put_u32(uint32_t(m_names.size()));
        for (const std::string& name : m_names) {
            std::error_code ec;
            uintmax_t size = fs::file_size(utf8_path(path_of(name)), ec);
            if (ec) {
                error = "cannot read " + path_of(name) + ": " + ec.message();
                return false;
            }
            data_size += size;
            if (size > UINT32_MAX || data_size > UINT32_MAX) {
                error = "archive too large at " + path_of(name);
                return false;
            }
            m_sizes.push_back(uint32_t(size));
            put_u32(uint32_t(name.size()));
            t.insert(t.end(), name.begin(), name.end());
            put_u32(uint32_t(size));
        }
        put_u32(uint32_t(data_size));
        uint64_t total = t.size() + data_size;
        if (total > UINT32_MAX) {
            error = "archive too large";
            return false;
        }
        m_size = uint32_t(total);
        return true;
    }
    uint32_t size() const { return m_size; }
    const std::string& error() const { return m_error; }

    bool read(uint8_t* out, uint32_t n) {
        while (n > 0) {
            if (m_table_read < m_table.size()) {
                uint32_t part = uint32_t(std::min<size_t>(n, m_table.size() - m_table_read));
                memcpy(out, m_table.data() + m_table_read, part);
                m_table_read += part;
                out += part;
                n -= part;
                continue;
            }
            if (!m_current && !open_next())
                return false;
            uint32_t part = std::min(n, m_left);
            if (part > 0 && fread(out, 1, part, m_current) != part) {
                m_error = "cannot read " + path_of(m_names[m_file]);
                return false;
            }
            out += part;
            n -= part;
            m_left -= part;
            if (m_left == 0) {
                bool at_end = fgetc(m_current) == EOF;
                close_current();
                if (!at_end) {
                    m_error = path_of(m_names[m_file]) + " grew while it was being packed";
                    return false;
                }
                ++m_file;
            }
        }
        return true;
    }

private:
    std::string path_of(const std::string& name) const { return m_dir + "/" + name; }
    void put_u32(uint32_t v) {
        uint8_t bytes[4];
        write_u32_le(bytes, v);
        m_table.insert(m_table.end(), bytes, bytes + 4);
    }
    bool open_next() {
        if (m_file >= m_names.size()) {
            m_error = "the files gave fewer bytes than their sizes";
            return false;
        }
        std::string path = path_of(m_names[m_file]);
        m_current = platform_fopen(path.c_str(), "rb");
        if (!m_current) {
            m_error = "cannot read " + path;
            return false;
        }
        m_left = m_sizes[m_file];
        return true;
    }
    void close_current() {
        if (m_current)
            fclose(m_current);
        m_current = nullptr;
    }

    std::string m_dir;
    const std::vector<std::string>& m_names;
    std::vector<uint32_t> m_sizes;
    std::vector<uint8_t> m_table;
    size_t m_table_read = 0;
    uint32_t m_size = 0;
    size_t m_file = 0;  // the file being read
    FILE* m_current = nullptr;
    uint32_t m_left = 0;  // of its bytes
    std::string m_error;
};

// The names of an archive image's table as stored, zero bytes and all (the
// runtime cuts a name at its first zero byte). Stops at the first entry that
// does not fit; load_from_buffer judges the image.
std::vector<std::string> stored_names(const ByteBuffer& image) {
    std::vector<std::string> names;
    const uint8_t* bytes = image.data();
    uint64_t size = image.size(), p = 4;
    auto u32_at = [&](uint64_t at) {
        return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
               uint32_t(bytes[at + 3]) << 24;
    };
    if (size < 4)
        return names;
    uint32_t count = u32_at(0);
    for (uint32_t i = 0; i < count && p + 4 <= size; ++i) {
        uint64_t length = u32_at(p);
        if (p + 8 + length > size)
            break;
        names.emplace_back(reinterpret_cast<const char*>(bytes + p + 4), length);
        p += 8 + length;
    }
    return names;
}

// Reads, unpacks and loads an archive; the runtime's own loader messages go
// to standard error with the log. names gets each entry's name as stored.
bool open_archive(const char* archive_path, ArchiveKey key, VFS& vfs, std::vector<std::string>& names,
                  std::string& error) {
    ByteBuffer image;
    PackedFileStatus status = key.passphrase ? read_sealed_file(archive_path, *key.passphrase, image)
                                             : read_packed_file(archive_path, key.des, image);
    if (status == PackedFileStatus::UNREADABLE) {
        error = std::string("cannot read ") + archive_path;
        return false;
    }
    if (status == PackedFileStatus::WRONG_KEY) {
        error = std::string("cannot open ") + archive_path + ": wrong passphrase";
        return false;
    }
    if (status == PackedFileStatus::DAMAGED) {
        error = key.passphrase ? std::string(archive_path) + " is damaged or truncated, or not a sealed archive"
                : key.des
                    ? std::string("cannot decrypt ") + archive_path + ": wrong password, or not an encrypted archive"
                    : std::string(archive_path) + " is not a packed archive (damaged or truncated)";
        return false;
    }
    names = stored_names(image);
    if (!vfs.load_from_buffer(image)) {
        error = std::string(archive_path) + " holds a malformed archive image";
        return false;
    }
    if (names.size() != vfs.num_entries()) {
        error = std::string(archive_path) + " holds a malformed archive image";
        return false;
    }
    return true;
}

// The parts of a name between its "/" separators.
std::vector<std::string> name_parts(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t end = name.find('/', start);
        parts.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// A name that could leave the target folder, names no file, or is not one
// plain path (so that two names could meet in one file on disk).
bool is_unsafe_name(const std::string& name) {
    if (name.empty() || name[0] == '/')
        return true;
    for (const std::string& part : name_parts(name))
        if (part.empty() || part == "." || part == "..")
            return true;
    return false;
}

// What file systems take: 255 bytes in one part of a path, 4095 in the
// whole path (Linux's limits; Windows' wide long paths take as much), and a
// depth that no contest needs beyond.
constexpr size_t MAX_NAME_PART = 255;
constexpr size_t MAX_PATH_BYTES = 4095;
constexpr size_t MAX_DEPTH = 255;

// Why a safe name cannot be written below target, or empty.
std::string unwritable_reason(const std::string& target, const std::string& name) {
    std::vector<std::string> parts = name_parts(name);
    if (parts.size() > MAX_DEPTH)
        return "it is " + std::to_string(parts.size()) + " levels deep (at most " + std::to_string(MAX_DEPTH) + ")";
    for (const std::string& part : parts)
        if (part.size() > MAX_NAME_PART)
            return "a part of it is " + std::to_string(part.size()) + " bytes long (at most " +
                   std::to_string(MAX_NAME_PART) + ")";
    size_t length = target.size() + 1 + name.size();
    if (length > MAX_PATH_BYTES)
        return "its path is " + std::to_string(length) + " bytes long (at most " + std::to_string(MAX_PATH_BYTES) + ")";
    return "";
}

// What extraction writes: the first entry of each name (the one the runtime
// serves), and the folders on the way, all checked before anything is written.
struct Plan {
    std::vector<uint32_t> files;
    std::vector<std::string> folders;  // parents before children
};

bool plan_extraction(const VFS& vfs, const std::vector<std::string>& stored, const std::string& target, Plan& plan,
                     std::string& error) {
    std::map<std::string, uint32_t> copies;
    for (uint32_t i = 0; i < vfs.num_entries(); ++i) {
        std::string name = vfs.entry(i).name;
        if (stored[i] != name)
            warn("the name %s holds a zero byte; the runtime serves it as %s, and so it is extracted",
                 printable_name(stored[i]).c_str(), printable_name(name).c_str());
        if (is_unsafe_name(name)) {
            error = "refusing to extract unsafe file name '" + printable_name(name) + "'";
            return false;
        }
        std::string reason = unwritable_reason(target, name);
        if (!reason.empty()) {
            error = "cannot extract " + printable_name(name) + ": " + reason;
            return false;
        }
        if (copies[name]++ == 0)
            plan.files.push_back(i);
    }
    for (const auto& [name, count] : copies)
        if (count > 1)
            warn("%s is in the archive %u times; extracting the first, which the runtime serves",
                 printable_name(name).c_str(), count);

    std::set<std::string> folders;
    for (uint32_t index : plan.files) {
        std::string name = vfs.entry(index).name;
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
            std::string folder = name.substr(0, slash);
            if (copies.count(folder)) {
                error = "cannot extract: " + printable_name(folder) + " is both a file and the folder of " +
                        printable_name(name);
                return false;
            }
            if (folders.insert(folder).second)
                plan.folders.push_back(folder);
        }
    }
    // What is already on disk must not stand in the way either.
    std::error_code ec;
    for (const std::string& folder : plan.folders) {
        fs::file_status status = fs::symlink_status(utf8_path(target + "/" + folder), ec);
        if (fs::exists(status) && !fs::is_directory(status)) {
            error = "cannot create folder " + target + "/" + printable_name(folder) + ": a file or link is in the way";
            return false;
        }
    }
    for (uint32_t index : plan.files) {
        std::string path = target + "/" + vfs.entry(index).name;
        fs::file_status status = fs::symlink_status(utf8_path(path), ec);
        if (fs::exists(status) && !fs::is_regular_file(status)) {
            error = "cannot write " + printable_name(path) + ": a folder or link is in the way";
            return false;
        }
    }
    return true;
}

bool make_folder(const std::string& path, std::string& error) {
    std::error_code ec;
    fs::create_directory(utf8_path(path), ec);
    if (ec) {
        error = "cannot create folder " + printable_name(path) + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace

void use_standard_error_for_log() {
    log_to_stream(stderr);
    log_init(LOG_INFO, nullptr);
}

int pack_command(const char* dir, const char* out_path, ArchiveKey key, bool include_hidden) {
    std::error_code ec;
    FolderWalk walk;
    walk.output = out_path;
    walk.include_hidden = include_hidden;
    fs::file_status out_status = fs::symlink_status(utf8_path(out_path), ec);
    if (fs::is_symlink(out_status))
        return fail("%s is a symbolic link; give the path of the archive itself", out_path);
    if (fs::exists(out_status) && !fs::is_regular_file(out_status))
        return fail("cannot write %s: it is not a regular file", out_path);

    std::string error;
    FolderFiles found;
    bool collected = collect_folder_files(dir, walk, found, error);
    warn_left_out(found.left_out);
    if (!collected)
        return fail("%s", error.c_str());
    // An encrypted archive is a task archive, chained to a contest's: it has
    // no init script of its own.
    if (!key.des && !key.passphrase &&
        std::none_of(std::begin(INIT_SCRIPTS), std::end(INIT_SCRIPTS), [&](const char* script) {
            return std::binary_search(found.names.begin(), found.names.end(), std::string(script));
        }))
        warn("%s holds neither %s nor %s: the runtime starts from one of them", dir, INIT_SCRIPTS[0], INIT_SCRIPTS[1]);

    ImageReader reader(dir, found.names);
    if (!reader.open(error))
        return fail("%s", error.c_str());
    if (reader.size() > MAX_UNPACKED_SIZE)
        return fail("archive image of %u bytes exceeds the limit of %u bytes", reader.size(), MAX_UNPACKED_SIZE);
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    if (!key.passphrase && !key.des) {
        // A plain archive streams from the files through the compressor to
        // the disk, holding a few chunks per thread.
        OutputFile out(out_path);
        if (!out.open(error))
            return fail("%s", error.c_str());
        bool packed = pack_stream(
            reader.size(), threads, [&](uint8_t* bytes, uint32_t n) { return reader.read(bytes, n); },
            [&](const uint8_t* bytes, size_t n) { return out.write(bytes, n, error); });
        if (!packed && !reader.error().empty())
            return fail("%s", reader.error().c_str());
        if (!packed)
            return fail("%s", error.empty() ? "cannot compress the archive" : error.c_str());
        return out.finish(error) ? 0 : fail("%s", error.c_str());
    }
    ByteBuffer image(reader.size());
    if (image.size() != reader.size())
        return fail("archive too large");
    if (!reader.read(image.data(), image.size()))
        return fail("%s", reader.error().c_str());
    if (key.passphrase) {
        // A fresh salt for every archive: a guess at its passphrase is good
        // for this archive alone.
        uint8_t salt[SEALED_SALT_SIZE];
        SealedKey derived;
        bool sealed = sealed_random(salt, sizeof salt) &&
                      derive_sealed_key(*key.passphrase, salt, DEFAULT_KDF_PARAMS, derived) &&
                      seal_archive_image(image, derived, threads);
        forget_sealed_key(derived);
        if (!sealed)
            return fail("cannot seal the archive");
    } else if (!encrypt_archive_image(image, *key.des, threads)) {
        return fail("cannot encrypt the archive");
    }
    if (!write_output(out_path, image, error))
        return fail("%s", error.c_str());
    return 0;
}

bool is_sealed_archive(const char* path) {
    uint8_t start[SEALED_MAGIC_SIZE];
    FILE* file = platform_fopen(path, "rb");
    if (!file)
        return false;
    size_t got = fread(start, 1, sizeof start, file);
    fclose(file);
    return starts_sealed(start, got);
}

int list_command(const char* archive_path, ArchiveKey key) {
    VFS vfs;
    std::vector<std::string> names;
    std::string error;
    if (!open_archive(archive_path, key, vfs, names, error))
        return fail("%s", error.c_str());
    for (uint32_t i = 0; i < vfs.num_entries(); ++i)
        printf("%10u  %s\n", vfs.entry(i).size, printable_name(names[i]).c_str());
    return 0;
}

namespace {

// What an extraction has made so far, taken away again if it fails: the
// files are written beside their names first and moved there only when all
// of them are written, so an older file is replaced only then.
class ExtractionUndo {
public:
    ~ExtractionUndo() {
        if (m_done)
            return;
        for (const std::string& temp : m_temps)
            platform_delete_file(temp.c_str());
        std::error_code ec;
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
            fs::remove(utf8_path(*it), ec);
    }
    void folder_made(const std::string& path) { m_folders.push_back(path); }
    void temp_made(const std::string& path) { m_temps.push_back(path); }
    const std::vector<std::string>& temps() const { return m_temps; }
    void done() { m_done = true; }

private:
    std::vector<std::string> m_folders, m_temps;
    bool m_done = false;
};

bool make_folders(const std::string& dir, const Plan& plan, ExtractionUndo& undo, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(utf8_path(dir), ec)) {
        if (!make_folder(dir, error))
            return false;
        undo.folder_made(dir);
    }
    for (const std::string& folder : plan.folders) {
        std::string path = dir + "/" + folder;
        if (fs::is_directory(fs::symlink_status(utf8_path(path), ec)))
            continue;
        if (!make_folder(path, error))
            return false;
        undo.folder_made(path);
    }
    return true;
}

// The bytes in a new file beside path (a short temporary name, which fits
// where the final one does).
bool write_beside(const std::string& path, const uint8_t* data, uint32_t size, ExtractionUndo& undo,
                  std::string& error) {
    size_t slash = path.rfind('/');
    std::string prefix = path.substr(0, slash + 1) + ".talvik-";
    std::string temp_path;
    FileHandle handle = INVALID_FILE_HANDLE;
    if (!platform_create_temp_file(prefix.c_str(), &temp_path, &handle)) {
        error = "cannot write " + printable_name(path) + ": " + strerror(errno);
        return false;
    }
    undo.temp_made(temp_path);
    bool written = platform_write_all(handle, data, size);
    int saved_errno = errno;
    bool closed = platform_close_file(handle);
    if (!written || !closed) {
        error = "cannot write " + printable_name(path) + ": " + strerror(written ? errno : saved_errno);
        return false;
    }
    return true;
}

}  // namespace

int extract_command(const char* archive_path, const char* dir, ArchiveKey key) {
    VFS vfs;
    std::vector<std::string> names;
    std::string error;
    if (!open_archive(archive_path, key, vfs, names, error))
        return fail("%s", error.c_str());
    Plan plan;
    if (!plan_extraction(vfs, names, dir, plan, error))
        return fail("%s", error.c_str());

    ExtractionUndo undo;
    if (!make_folders(dir, plan, undo, error))
        return fail("%s", error.c_str());
    for (uint32_t index : plan.files) {
        std::string path = std::string(dir) + "/" + vfs.entry(index).name;
        if (!write_beside(path, vfs.entry_data(index), vfs.entry(index).size, undo, error))
            return fail("%s", error.c_str());
    }
    // A regular file is replaced; the plan refused anything else in the way.
    for (size_t i = 0; i < plan.files.size(); ++i) {
        std::string path = std::string(dir) + "/" + vfs.entry(plan.files[i]).name;
        if (!platform_rename_file(undo.temps()[i].c_str(), path.c_str()))
            return fail("cannot write %s: %s", printable_name(path).c_str(), strerror(errno));
    }
    undo.done();
    return 0;
}

}  // namespace talvik
