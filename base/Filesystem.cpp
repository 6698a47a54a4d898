#include "base/Filesystem.h"

#include <cstdarg>
#include <cstring>
#include <new>

#include "base/Log.h"
#include "base/NoThrow.h"
#include "base/Platform.h"

namespace talvik {

std::string path_join(const char* directory, const char* name) {
    bool no_dir = !directory || !*directory;
    bool no_name = !name || !*name;
    if (no_dir)
        return no_name ? "" : name;
    if (no_name)
        return directory;
    const char* separator = platform_is_separator(directory[strlen(directory) - 1]) ? "" : "/";
    return std::string(directory) + separator + name;
}

std::string format_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int len = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (len < 0)
        throw std::bad_alloc();
    std::string text(size_t(len), '\0');
    va_start(args, format);
    vsnprintf(&text[0], size_t(len) + 1, format, args);
    va_end(args);
    return text;
}

// Everything the set keeps is copied before its first file is made: out of
// memory, it makes none.
WriteFileSet::WriteFileSet(const char* const* directories, int count, const char* name, const char* fallback_format) {
    if (!run_nothrow("WriteFileSet", [&] {
            m_name = name;
            m_fallback_format = fallback_format;
            m_files.resize(size_t(count > 0 ? count : 0));
            for (int i = 0; i < count; ++i)
                m_files[i].directory = directories[i];
        })) {
        m_files.clear();
        return;
    }
    for (int i = 0; i < count; ++i) {
        // A second file there would take the name from the first one and
        // count it as taken.
        for (int j = 0; j < i && m_files[i].same_as < 0; ++j)
            if (m_files[j].same_as < 0 &&
                platform_same_directory(m_files[j].directory.c_str(), m_files[i].directory.c_str()))
                m_files[i].same_as = j;
        if (m_files[i].same_as < 0)
            open_temporary(m_files[i], name);
    }
}

WriteFileSet::~WriteFileSet() {
    for (Slot& slot : m_files)
        if (!slot.complete)
            discard_file(slot);
}

void WriteFileSet::discard_file(Slot& slot) {
    if (slot.handle != INVALID_FILE_HANDLE)
        platform_close_file(slot.handle);
    slot.handle = INVALID_FILE_HANDLE;
    if (!slot.path.empty())
        platform_delete_file(slot.path.c_str());
    slot.path.clear();
}

const char* WriteFileSet::slot_path(int i) const {
    const Slot& slot = m_files[i];
    return text_or_null(slot.same_as < 0 ? slot.path : m_files[slot.same_as].path);
}

bool WriteFileSet::slot_complete(int i) const {
    const Slot& slot = m_files[i];
    return slot.same_as < 0 ? slot.complete : m_files[slot.same_as].complete;
}

const char* WriteFileSet::slot_failure(int i) const {
    const Slot& slot = m_files[i];
    return text_or_null(slot.same_as < 0 ? slot.failure : m_files[slot.same_as].failure);
}

// Without memory for the text the slot has no failure to tell, which its
// reader takes for running out of memory.
void WriteFileSet::fail_slot(Slot& slot, const char* what, const char* reason) {
    slot.failure.clear();
    run_nothrow("WriteFileSet", [&] { slot.failure = std::string(what) + ": " + reason; });
}

// The temporary's name starts with the first name, so that a reader can
// tell whose it is.
void WriteFileSet::open_temporary(Slot& slot, const char* name) {
    std::string prefix;
    if (!run_nothrow("WriteFileSet", [&] { prefix = path_join(slot.directory.c_str(), name) + ".partial-"; }))
        fail_slot(slot, "cannot create the file", "out of memory");
    else if (!platform_create_temp_file(prefix.c_str(), &slot.path, &slot.handle))
        fail_slot(slot, "cannot create the file", platform_last_error());
}

bool WriteFileSet::any_open() const {
    for (const Slot& slot : m_files)
        if (slot.handle != INVALID_FILE_HANDLE)
            return true;
    return false;
}

// A failure removes the temporary file.
bool WriteFileSet::write_temporary(Slot& slot, const void* bytes, uint32_t size) {
    bool ok = platform_write_all(slot.handle, bytes, size);
    if (!ok)
        fail_slot(slot, "cannot write the file", platform_last_error());
    if (ok && !platform_sync_file(slot.handle)) {
        fail_slot(slot, "cannot flush the file to the disk", platform_last_error());
        ok = false;
    }
    // Windows moves no file that is open.
    if (!platform_close_file(slot.handle) && ok) {
        fail_slot(slot, "cannot close the file", platform_last_error());
        ok = false;
    }
    slot.handle = INVALID_FILE_HANDLE;
    if (!ok)
        discard_file(slot);
    return ok;
}

// Gives every file the name in its directory; false when a directory has a
// file of that name, with the earlier directories' files under it (the next
// attempt moves them on). A file that cannot be moved is removed.
bool WriteFileSet::move_all_to(const char* name) {
    for (Slot& slot : m_files) {
        if (slot.path.empty())
            continue;
        std::string target;
        bool joined = run_nothrow("WriteFileSet", [&] { target = path_join(slot.directory.c_str(), name); });
        NewNameResult result =
            joined ? platform_move_to_free_name(slot.path.c_str(), target.c_str()) : NewNameResult::FAILED;
        if (result == NewNameResult::DONE) {
            slot.path.swap(target);
            continue;
        }
        if (result == NewNameResult::FAILED)
            fail_slot(slot, "cannot rename the temporary file", joined ? platform_last_error() : "out of memory");
        if (result == NewNameResult::NAME_TAKEN)
            return false;
        discard_file(slot);
    }
    return true;
}

// The name, else the fallback format with 1, 2, ... 999: 1000 names in all.
// A set without slots (none given, or no memory for them) names nothing.
void WriteFileSet::choose_name() {
    if (m_files.empty())
        return;
    const char* reason = "1000 names tried";
    for (int i = 0; i <= 999; ++i) {
        std::string candidate;
        if (!run_nothrow("WriteFileSet",
                         [&] { candidate = i == 0 ? m_name : format_string(m_fallback_format.c_str(), i); })) {
            reason = "out of memory";
            break;
        }
        ASSERT(!candidate.empty());
        if (move_all_to(candidate.c_str())) {
            m_chosen_name.swap(candidate);
            return;
        }
    }
    for (Slot& slot : m_files) {
        if (slot.path.empty())
            continue;
        fail_slot(slot, "no free file name", reason);
        discard_file(slot);
    }
}

// The bytes reach the disk before any file has the name: after a crash at
// any moment the name holds all of them or is free. The folders are not
// flushed after the moves, which would double the cost of a save: a power
// cut before the system writes a folder's entries (within seconds) leaves
// that copy complete under its temporary name, whose bytes and entry the
// file's flush has put on the disk on a journalling file system.
bool WriteFileSet::write_all(const void* bytes, uint32_t size) {
    bool ok = true;
    int written = 0, named = 0;
    for (Slot& slot : m_files) {
        if (slot.handle != INVALID_FILE_HANDLE && !write_temporary(slot, bytes, size))
            ok = false;
        written += !slot.path.empty();
    }
    choose_name();
    for (Slot& slot : m_files) {
        slot.complete = !slot.path.empty();
        named += slot.complete;
    }
    return ok && named == written;
}

}  // namespace talvik
