#include "base/Filesystem.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/Log.h"
#include "base/Platform.h"

namespace talvik {

FILE* fopen_utf8(const char* path, const char* mode) { return platform_fopen(path, mode); }

bool file_exists(const char* path) { return platform_path_exists(path); }

bool remove_file(const char* path) { return platform_delete_file(path); }

char* base_directory() { return platform_base_directory(); }

char* desktop_directory() { return platform_desktop_directory(); }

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
    : m_num_files(count), m_files(new (std::nothrow) Slot[count > 0 ? count : 1]) {
    if (!m_files) {
        log_message(LOG_ERROR, "WriteFileSet: out of memory");
        m_num_files = 0;
        return;
    }
    for (int i = 0; i < count; ++i) {
        m_files[i] = Slot{strdup(directories[i]), nullptr, INVALID_FILE_HANDLE, -1, false, nullptr};
        // A second creation there would meet the first one's file and
        // count the name as taken.
        for (int j = 0; j < i && m_files[i].same_as < 0; ++j)
            if (m_files[j].same_as < 0 && platform_same_directory(m_files[j].directory, m_files[i].directory))
                m_files[i].same_as = j;
    }

    if (try_open(name)) {
        m_chosen_name = strdup(name);
        return;
    }
    // 1000 names in all, counting the first.
    for (int i = 1; i <= 999; ++i) {
        char* candidate = format_string(fallback_format, i);
        size_t len = candidate ? strlen(candidate) : 0;
        ASSERT(len > 0);
        if (try_open(candidate)) {
            m_chosen_name = candidate;
            return;
        }
        free(candidate);
    }
    for (int i = 0; i < m_num_files; ++i)
        if (m_files[i].same_as < 0 && !m_files[i].failure)
            fail_slot(m_files[i], "no free file name", "1000 names tried");
}

WriteFileSet::~WriteFileSet() {
    for (int i = 0; i < m_num_files; ++i) {
        close_slot(m_files[i]);
        free(m_files[i].directory);
        free(m_files[i].failure);
        ASSERT(m_files[i].handle == INVALID_FILE_HANDLE);
    }
    delete[] m_files;
    free(m_chosen_name);
}

void WriteFileSet::close_slot(Slot& slot) {
    if (slot.handle != INVALID_FILE_HANDLE)
        platform_close_file(slot.handle);
    slot.handle = INVALID_FILE_HANDLE;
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

bool WriteFileSet::try_open(const char* name) {
    for (int i = 0; i < m_num_files; ++i) {
        Slot& slot = m_files[i];
        close_slot(slot);
        free(slot.failure);
        slot.failure = nullptr;
        if (slot.same_as >= 0)
            continue;
        char* path = path_join(slot.directory, name);
        if (!path) {
            fail_slot(slot, "cannot create the file", "out of memory");
            continue;
        }
        FileHandle handle = INVALID_FILE_HANDLE;
        CreateResult result = platform_create_new_file(path, &handle);
        if (result == CreateResult::CREATED) {
            slot.path = path;
            slot.handle = handle;
            continue;
        }
        if (result == CreateResult::FAILED)
            fail_slot(slot, "cannot create the file", platform_last_error());
        free(path);
        if (result == CreateResult::NAME_TAKEN) {
            // The name is taken here: undo this attempt in the earlier slots.
            for (int j = 0; j < i; ++j) {
                if (m_files[j].handle == INVALID_FILE_HANDLE)
                    continue;
                platform_close_file(m_files[j].handle);
                m_files[j].handle = INVALID_FILE_HANDLE;
                platform_delete_file(m_files[j].path);
                free(m_files[j].path);
                m_files[j].path = nullptr;
            }
            return false;
        }
    }
    return true;
}

bool WriteFileSet::any_open() const {
    for (int i = 0; i < m_num_files; ++i)
        if (m_files[i].handle != INVALID_FILE_HANDLE)
            return true;
    return false;
}

// The reserved file stays empty while the bytes go to a temporary file
// beside it, which is flushed to the disk and then renamed over it: after a
// crash at any moment the name holds nothing or all of the bytes, and a
// true result means that the file is complete and its bytes on the disk. A
// failure removes both files. A folder that cannot be flushed after the
// rename keeps the complete file, with a warning: its entry may not yet be
// on the disk.
bool WriteFileSet::write_slot(Slot& slot, const void* bytes, uint32_t size) {
    char* prefix = format_string("%s.partial-", slot.path);
    char* temp_path = nullptr;
    FileHandle handle = INVALID_FILE_HANDLE;
    bool ok = prefix && platform_create_temp_file(prefix, &temp_path, &handle);
    if (!ok)
        fail_slot(slot, "cannot create a temporary file", prefix ? platform_last_error() : "out of memory");
    free(prefix);
    if (ok && !platform_write_all(handle, bytes, size)) {
        fail_slot(slot, "cannot write the file", platform_last_error());
        ok = false;
    }
    if (ok && !platform_sync_file(handle)) {
        fail_slot(slot, "cannot flush the file to the disk", platform_last_error());
        ok = false;
    }
    if (handle != INVALID_FILE_HANDLE && !platform_close_file(handle) && ok) {
        fail_slot(slot, "cannot close the file", platform_last_error());
        ok = false;
    }
    // Windows replaces no file that is open. The empty file keeps the name
    // taken until the new one moves in.
    platform_close_file(slot.handle);
    slot.handle = INVALID_FILE_HANDLE;
    if (ok && !platform_rename_file(temp_path, slot.path)) {
        fail_slot(slot, "cannot rename the temporary file", platform_last_error());
        ok = false;
    }
    if (!ok) {
        if (temp_path)
            platform_delete_file(temp_path);
        platform_delete_file(slot.path);
        free(slot.path);
        slot.path = nullptr;
    }
    free(temp_path);
    if (ok && !platform_sync_directory(slot.directory))
        log_message(LOG_WARNING, "%s is complete, but its folder could not be flushed to the disk: %s", slot.path,
                    platform_last_error());
    slot.complete = ok;
    return ok;
}

bool WriteFileSet::write_all(const void* bytes, uint32_t size) {
    bool ok = true;
    for (int i = 0; i < m_num_files; ++i)
        if (m_files[i].handle != INVALID_FILE_HANDLE && !write_slot(m_files[i], bytes, size))
            ok = false;
    return ok;
}

}  // namespace talvik
