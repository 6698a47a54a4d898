// UTF-8 path helpers and WriteFileSet. Strings returned are malloc'ed and
// owned by the caller (release with free).
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/Log.h"
#include "base/Platform.h"

namespace talvik {

FILE* fopen_utf8(const char* path, const char* mode);
bool file_exists(const char* path);  // true for files and directories
bool remove_file(const char* path);
char* base_directory();     // ends with a separator, or null
char* desktop_directory();  // ends with a separator, or null
char* path_join(const char* directory, const char* name);
char* format_string(const char* format, ...) TALVIK_PRINTF(1, 2);

// Creates one new file under one name that is free in every directory, in
// all of them at once, and writes the same bytes to each. A directory given
// twice (also by another path to it) gets the file once. A directory whose
// copy fails keeps no file of it, and the set says why.
class WriteFileSet {
public:
    // fallback_format has one integer conversion, e.g. "Result-%d.tvk".
    WriteFileSet(const char* const* directories, int count, const char* name, const char* fallback_format);
    ~WriteFileSet();
    WriteFileSet(const WriteFileSet&) = delete;
    WriteFileSet& operator=(const WriteFileSet&) = delete;

    bool any_open() const;
    // Writes the bytes to every open slot, each file complete and on the
    // disk before true is returned; all slots are tried after a failure.
    bool write_all(const void* bytes, uint32_t size);
    const char* chosen_name() const { return m_chosen_name; }
    int slot_count() const { return m_num_files; }
    // Full path of the file in slot i's directory, null when that
    // directory holds none.
    const char* slot_path(int i) const;
    // Whether slot i's directory holds the whole file (after write_all).
    bool slot_complete(int i) const;
    // Why slot i's directory holds no file ("cannot create r.tvk: Permission
    // denied"), or null when nothing failed there.
    const char* slot_failure(int i) const;

private:
    struct Slot {
        char* directory;
        char* path;
        FileHandle handle;
        int same_as;  // an earlier slot of the same directory, or -1
        bool complete;
        char* failure;
    };
    bool try_open(const char* name);
    static bool write_slot(Slot& slot, const void* bytes, uint32_t size);
    static void fail_slot(Slot& slot, const char* what, const char* reason);
    void close_slot(Slot& slot);

    char* m_chosen_name = nullptr;
    int m_num_files = 0;
    Slot* m_files = nullptr;
};

}  // namespace talvik
