#include "base/Filesystem.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Log.h"
#include "base/Platform.h"

namespace talvik {

char* path_join(const char* directory, const char* name) {
    bool no_dir = !directory || !*directory;
    bool no_name = !name || !*name;
    if (no_dir)
        return strdup(no_name ? "" : name);
    if (no_name)
        return strdup(directory);
    const char* separator = platform_is_separator(directory[strlen(directory) - 1]) ? "" : "/";
    return format_string("%s%s%s", directory, separator, name);
}

char* format_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int len = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (len < 0)
        return nullptr;
    char* text = static_cast<char*>(malloc(size_t(len) + 1));
    if (!text)
        return nullptr;
    va_start(args, format);
    vsnprintf(text, size_t(len) + 1, format, args);
    va_end(args);
    return text;
}

WriteFileSet::WriteFileSet(const char* const* directories, int count, const char* name, const char* fallback_format)
    : m_name(strdup(name)),
      m_fallback_format(strdup(fallback_format)),
      m_num_files(count),
      m_files(new (std::nothrow) Slot[count > 0 ? count : 1]) {
    if (!m_files || !m_name || !m_fallback_format) {
        log_message(LOG_ERROR, "WriteFileSet: out of memory");
        m_num_files = 0;
        return;
    }
    for (int i = 0; i < count; ++i) {
        m_files[i] = Slot{strdup(directories[i]), nullptr, INVALID_FILE_HANDLE, -1, false, nullptr};
        // A second file there would take the name from the first one and
        // count it as taken.
        for (int j = 0; j < i && m_files[i].same_as < 0; ++j)
            if (m_files[j].same_as < 0 && platform_same_directory(m_files[j].directory, m_files[i].directory))
                m_files[i].same_as = j;
        if (m_files[i].same_as < 0)
            open_temporary(m_files[i], name);
    }
}

WriteFileSet::~WriteFileSet() {
    for (int i = 0; i < m_num_files; ++i) {
        if (m_files[i].complete)
            free(m_files[i].path);
        else
            discard_file(m_files[i]);
        free(m_files[i].directory);
        free(m_files[i].failure);
    }
    delete[] m_files;
    free(m_name);
    free(m_fallback_format);
    free(m_chosen_name);
}

void WriteFileSet::discard_file(Slot& slot) {
    if (slot.handle != INVALID_FILE_HANDLE)
        platform_close_file(slot.handle);
    slot.handle = INVALID_FILE_HANDLE;
    if (slot.path)
        platform_delete_file(slot.path);
    free(slot.path);
    slot.path = nullptr;
}

const char* WriteFileSet::slot_path(int i) const {
    const Slot& slot = m_files[i];
    return slot.same_as < 0 ? slot.path : m_files[slot.same_as].path;
}

bool WriteFileSet::slot_complete(int i) const {
    const Slot& slot = m_files[i];
    return slot.same_as < 0 ? slot.complete : m_files[slot.same_as].complete;
}

const char* WriteFileSet::slot_failure(int i) const {
    const Slot& slot = m_files[i];
    return slot.same_as < 0 ? slot.failure : m_files[slot.same_as].failure;
}

void WriteFileSet::fail_slot(Slot& slot, const char* what, const char* reason) {
    free(slot.failure);
    slot.failure = format_string("%s: %s", what, reason);
}

// The temporary's name starts with the first name, so that a reader can
// tell whose it is.
void WriteFileSet::open_temporary(Slot& slot, const char* name) {
    char* path = path_join(slot.directory, name);
    char* prefix = path ? format_string("%s.partial-", path) : nullptr;
    free(path);
    if (!prefix)
        fail_slot(slot, "cannot create the file", "out of memory");
    else if (!platform_create_temp_file(prefix, &slot.path, &slot.handle))
        fail_slot(slot, "cannot create the file", platform_last_error());
    free(prefix);
}

bool WriteFileSet::any_open() const {
    for (int i = 0; i < m_num_files; ++i)
        if (m_files[i].handle != INVALID_FILE_HANDLE)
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
    for (int i = 0; i < m_num_files; ++i) {
        Slot& slot = m_files[i];
        if (!slot.path)
            continue;
        char* target = path_join(slot.directory, name);
        NewNameResult result = target ? platform_move_to_free_name(slot.path, target) : NewNameResult::FAILED;
        if (result == NewNameResult::DONE) {
            free(slot.path);
            slot.path = target;
            continue;
        }
        if (result == NewNameResult::FAILED)
            fail_slot(slot, "cannot rename the temporary file", target ? platform_last_error() : "out of memory");
        free(target);
        if (result == NewNameResult::NAME_TAKEN)
            return false;
        discard_file(slot);
    }
    return true;
}

// The name, else the fallback format with 1, 2, ... 999: 1000 names in all.
void WriteFileSet::choose_name() {
    for (int i = 0; i <= 999; ++i) {
        char* candidate = i == 0 ? strdup(m_name) : format_string(m_fallback_format, i);
        size_t len = candidate ? strlen(candidate) : 0;
        ASSERT(len > 0);
        if (move_all_to(candidate)) {
            m_chosen_name = candidate;
            return;
        }
        free(candidate);
    }
    for (int i = 0; i < m_num_files; ++i) {
        if (!m_files[i].path)
            continue;
        fail_slot(m_files[i], "no free file name", "1000 names tried");
        discard_file(m_files[i]);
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
    for (int i = 0; i < m_num_files; ++i) {
        if (m_files[i].handle != INVALID_FILE_HANDLE && !write_temporary(m_files[i], bytes, size))
            ok = false;
        written += m_files[i].path != nullptr;
    }
    choose_name();
    for (int i = 0; i < m_num_files; ++i) {
        m_files[i].complete = m_files[i].path != nullptr;
        named += m_files[i].complete;
    }
    return ok && named == written;
}

}  // namespace talvik
