// UTF-8 path helpers and WriteFileSet, over the operating system calls of
// Platform.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/Platform.h"

namespace talvik {

// Both throw std::bad_alloc when the text cannot be made (no memory, or
// more than vsnprintf can count).
std::string path_join(const char* directory, const char* name);
std::string format_string(const char* format, ...) TALVIK_PRINTF(1, 2);

// Creates one new file under one name that is free in every directory, in
// all of them at once, and writes the same bytes to each. A directory given
// twice (also by another path to it) gets the file once. A directory whose
// copy fails keeps no file of it, and the set says why.
//
// The bytes go to a temporary file in each directory first, made when the
// set is; write_all flushes them to the disk and only then gives every copy
// the first name that is free in all the directories, each by a move that
// never replaces a file. Until then no file has the name, so a crash leaves
// at most a temporary "<name>.partial-XXXXXX". Running out of memory fails
// what it meets (the set, or one slot's file), logged; nothing throws.
class WriteFileSet {
public:
    // fallback_format has one integer conversion, e.g. "Result-%d.tvk".
    WriteFileSet(const char* const* directories, int count, const char* name, const char* fallback_format);
    // Removes the temporary files that write_all has not named.
    ~WriteFileSet();
    WriteFileSet(const WriteFileSet&) = delete;
    WriteFileSet& operator=(const WriteFileSet&) = delete;

    // Whether a directory holds an open temporary file for the bytes.
    bool any_open() const;
    // Writes the bytes to every open slot, each file complete and on the
    // disk, then names the files; true when no slot failed (also when none
    // was open). All slots are tried after a failure. Called once.
    bool write_all(const void* bytes, uint32_t size);
    // The name the files got: null before write_all and when every one of
    // the 1000 names was taken in some directory.
    const char* chosen_name() const { return text_or_null(m_chosen_name); }
    int slot_count() const { return int(m_files.size()); }
    // Full path of the file in slot i's directory (its temporary until
    // write_all names it), null when that directory holds none.
    const char* slot_path(int i) const;
    // Whether slot i's directory holds the whole file (after write_all).
    bool slot_complete(int i) const;
    // Why slot i's directory holds no file ("cannot create the file:
    // Permission denied"), or null when nothing failed there.
    const char* slot_failure(int i) const;

private:
    // No path, failure or name is empty: empty stands for none.
    struct Slot {
        std::string directory;
        std::string path;  // the file this slot holds
        FileHandle handle = INVALID_FILE_HANDLE;
        int same_as = -1;  // an earlier slot of the same directory
        bool complete = false;
        std::string failure;
    };
    static const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }
    void open_temporary(Slot& slot, const char* name);
    static bool write_temporary(Slot& slot, const void* bytes, uint32_t size);
    void choose_name();
    bool move_all_to(const char* name);
    static void fail_slot(Slot& slot, const char* what, const char* reason);
    static void discard_file(Slot& slot);

    std::string m_name;
    std::string m_fallback_format;
    std::string m_chosen_name;
    std::vector<Slot> m_files;
};

}  // namespace talvik
