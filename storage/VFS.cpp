/*
 * Keeps an archive's files back to back in one data area beside a table of names, sizes and
 * offsets, and links archives into a chain that is searched from the base. Loading checks a whole
 * image before it adopts the image's block as the data area; writing gives the same layout again.
 * Table order is also the order of the bytes, and the offset arithmetic depends on it: closing a
 * gap shifts every entry later in the table. Changing an archive may move or free its bytes, so a
 * view from a lookup must not be kept across a change.
 */
#include "storage/VFS.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/ByteBuffer.h"
#include "base/Filesystem.h"
#include "base/Log.h"
#include "base/NoThrow.h"

namespace talvik {

// Popping from the far end destroys each archive when nothing is chained behind it, so a long
// chain does not nest destructor calls.
VFS::~VFS() {
    // The chain owns the archives appended behind this one.
    while (m_next)
        pop_chain();
}

namespace {

bool fail_end(uint32_t wanted_at, uint32_t size) {
    log_message(LOG_ERROR, "VFS::load_from_buffer: unexpected end of image: 4 bytes wanted at offset %u, %u left",
                wanted_at, wanted_at < size ? size - wanted_at : 0);
    return false;
}

// p + 4 > size, without wrapping.
bool ends_before_u32(uint32_t p, uint32_t size) { return p > size || size - p < 4; }

}  // namespace

// The image holds a file count, then a name length, name and data size for each file, then the sum
// of the data sizes, then the contents; numbers are 32-bit little-endian. One file "a" of 3 bytes
// takes 4 + (4 + 1 + 4) + 4 + 3 = 20 bytes. On failure the archive stays empty and the image is
// not taken.
bool VFS::load_from_buffer(ByteBuffer& image) {
    ASSERT(m_entries.empty() && !m_block);
    const uint8_t* bytes = image.data();
    uint32_t size = image.size();

    // Validation pass: nothing changes until the whole image is known good.
    if (size < 4)
        return fail_end(0, size);
    uint32_t count = read_u32_le(bytes);
    log_message(LOG_TRACE, "VFS:load_from_buffer: got %d file(s)", int(count));
    uint32_t p = 4;
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (ends_before_u32(p, size))
            return fail_end(p, size);
        uint32_t name_len = read_u32_le(bytes + p);
        // The check above guarantees p + 4 <= size, so the subtraction cannot wrap. A length equal
        // to the rest is refused too, because the file's size must still follow the name.
        if (name_len >= size - (p + 4)) {
            log_message(LOG_ERROR, "VFS::load_from_buffer: Filename %d length exceeds total size", int(i));
            return false;
        }
        uint32_t q = p + 4 + name_len;
        if (ends_before_u32(q, size))
            return fail_end(q, size);
        uint32_t file_size = read_u32_le(bytes + q);
        // An unsigned sum that wraps comes out smaller than before, which catches sizes adding up
        // past 32 bits.
        if (total + file_size < total) {
            log_message(LOG_ERROR, "VFS::load_from_buffer: data size overflow");
            return false;
        }
        total += file_size;
        if (total >= size - (q + 4)) {
            log_message(LOG_ERROR, "VFS::load_from_buffer: File %d exceeds total size", int(i));
            return false;
        }
        p = q + 4;
    }
    if (ends_before_u32(p, size))
        return fail_end(p, size);
    uint32_t declared_total = read_u32_le(bytes + p);
    if (declared_total != total) {
        log_message(LOG_ERROR, "VFS::load_from_buffer: data size mismatch");
        return false;
    }
    uint32_t contents = p + 4;
    if (total > size - contents) {
        log_message(LOG_ERROR, "VFS::load_from_buffer: data/file size mismatch");
        return false;
    }
    // Up to 7 bytes may trail the contents. They count towards the capacity set below, not towards
    // the data size.
    if (size - contents - total > 7) {
        log_message(LOG_ERROR, "VFS::load_from_buffer: size drift too large");
        return false;
    }

    // Filling pass. The table is built first, then the image's block becomes
    // the data area, so the contents are never copied.
    std::vector<VfsEntry> entries;
    bool filled = run_nothrow("VFS::load_from_buffer", [&] {
        // Validation consumed at least 8 image bytes per entry, so count is at most size / 8 here,
        // whatever the image claims.
        entries.reserve(count);
        p = 4;
        uint32_t offset = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t name_len = read_u32_le(bytes + p);
            const char* name = reinterpret_cast<const char*>(bytes + p + 4);
            // A name holding a zero byte is cut at it.
            size_t kept = strnlen(name, name_len);
            uint32_t file_size = read_u32_le(bytes + p + 4 + name_len);
            entries.push_back(VfsEntry{std::string(name, kept), file_size, offset});
            offset += file_size;
            p += 8 + name_len;
        }
    });
    if (!filled)
        return false;
    m_entries = std::move(entries);
    // The table owns copies of the names, so nothing in it points into the image. The header bytes
    // stay in front of the data area until reserve_data moves to a new block.
    m_block = image.take();
    m_data = m_block.get() + contents;
    m_data_size = total;
    m_data_capacity = size - contents;
    return true;
}

bool VFS::write_image(ByteBuffer& image) const {
    // The first 8 bytes are the file count and the total; each entry adds 8 for its two numbers.
    // Summing in 64 bits lets an oversized archive be refused instead of wrapping.
    uint64_t size = 8 + uint64_t(m_data_size);
    for (const VfsEntry& e : m_entries)
        size += 8 + e.name.size();
    if (size > UINT32_MAX) {
        log_message(LOG_ERROR, "VFS::write_image: archive image exceeds 4 GiB");
        return false;
    }
    if (!image.assign(nullptr, uint32_t(size)))
        return false;
    uint8_t* p = image.data();
    write_u32_le(p, num_entries());
    p += 4;
    for (const VfsEntry& e : m_entries) {
        uint32_t name_len = uint32_t(e.name.size());
        write_u32_le(p, name_len);
        memcpy(p + 4, e.name.data(), name_len);
        write_u32_le(p + 4 + name_len, e.size);
        p += 8 + name_len;
    }
    write_u32_le(p, m_data_size);
    // One copy is enough because the data area has no gaps and follows table order.
    if (m_data_size > 0)
        memcpy(p + 4, m_data, m_data_size);
    return true;
}

// Names match exactly, case included. Neither loading nor add_entry refuses duplicates; the first
// one in the table wins.
uint32_t VFS::find_file(const char* name) const {
    for (uint32_t i = 0; i < num_entries(); ++i)
        if (strcmp(m_entries[i].name.c_str(), name) == 0)
            return i;
    return INVALID_FILE_IDX;
}

bool VFS::reserve_data(uint32_t needed) {
    if (m_data_capacity >= needed)
        return true;
    // Growing by half keeps repeated additions from copying the area each time: a need of 100
    // bytes allocates 151. Only a need above the capacity gets here, and the capacity is never
    // below the data size, so the old bytes fit.
    uint64_t wanted = uint64_t(double(needed) * 1.5) + 1;
    ASSERT(wanted >= m_data_size);
    if (wanted > UINT32_MAX)
        return false;
    std::unique_ptr<uint8_t[]> block = new_block(size_t(wanted));
    if (!block) {
        log_message(LOG_ERROR, "VFS: out of memory for %llu bytes", static_cast<unsigned long long>(wanted));
        return false;
    }
    if (m_data_size > 0)
        memcpy(block.get(), m_data, m_data_size);
    m_block = std::move(block);
    m_data = m_block.get();
    m_data_capacity = uint32_t(wanted);
    return true;
}

// Closes the gap the entry's bytes leave in the data area and moves the
// entry, now of size 0, to the end of the table. Nothing here allocates.
void VFS::move_to_end_without_data(uint32_t index) {
    // With sizes 3, 5, 2 at offsets 0, 3, 8, moving index 1 copies the last 2 bytes down to offset
    // 3, leaves a data size of 5 and puts the moved entry last, at offset 5 with size 0.
    VfsEntry& moved = m_entries[index];
    uint32_t tail_start = moved.offset + moved.size;
    if (m_data_size > tail_start)
        memmove(m_data + moved.offset, m_data + tail_start, m_data_size - tail_start);
    for (uint32_t i = index + 1; i < num_entries(); ++i)
        m_entries[i].offset -= moved.size;
    m_data_size -= moved.size;
    moved.size = 0;
    moved.offset = m_data_size;
    std::rotate(m_entries.begin() + index, m_entries.begin() + index + 1, m_entries.end());
}

void VFS::write_last_entry(const void* bytes, uint32_t size) {
    VfsEntry& last = m_entries.back();
    last.offset = m_data_size;
    last.size = size;
    if (size > 0)
        memcpy(m_data + m_data_size, bytes, size);
    m_data_size += size;
}

// Room is reserved before the table grows, so either failure leaves files and data size as they
// were. The name is not looked up first; set_file_data does that.
bool VFS::add_entry(const char* name, const void* bytes, uint32_t size) {
    if (size > UINT32_MAX - m_data_size || !reserve_data(m_data_size + size))
        return false;
    if (!run_nothrow("VFS", [&] { m_entries.push_back(VfsEntry{name, 0, m_data_size}); }))
        return false;
    write_last_entry(bytes, size);
    return true;
}

bool VFS::replace_entry(uint32_t index, const void* bytes, uint32_t size) {
    // The room is had before the old content goes, so that a failure keeps it.
    uint32_t kept = m_data_size - m_entries[index].size;
    if (size > UINT32_MAX - kept || !reserve_data(kept + size))
        return false;
    // The entry goes to the end of its table, where a new one would go.
    move_to_end_without_data(index);
    write_last_entry(bytes, size);
    return true;
}

void VFS::remove_entry(uint32_t index) {
    ASSERT(index != INVALID_FILE_IDX);
    ASSERT(index < num_entries());
    move_to_end_without_data(index);
    m_entries.pop_back();
}

// The first archive that has the name wins, so the base hides files of the same name further down
// the chain.
ArchiveFile VFS::lookup_file(const char* name) const {
    for (const VFS* vfs = this; vfs; vfs = vfs->m_next.get()) {
        uint32_t index = vfs->find_file(name);
        if (index == INVALID_FILE_IDX)
            continue;
        const VfsEntry& e = vfs->m_entries[index];
        // A found file always has data, also an empty one in an empty area.
        static const uint8_t EMPTY = 0;
        const uint8_t* data = vfs->m_data ? vfs->m_data + e.offset : &EMPTY;
        return ArchiveFile{e.name.c_str(), data, e.size};
    }
    return ArchiveFile{};
}

void VFS::append_to_chain(std::unique_ptr<VFS> vfs) {
    VFS* last = this;
    while (last->m_next)
        last = last->m_next.get();
    last->m_next = std::move(vfs);
}

// Drops the archive appended last, with its files. The base itself is never removed; with nothing
// behind it the result is false.
bool VFS::pop_chain() {
    if (!m_next)
        return false;
    VFS* before_last = this;
    while (before_last->m_next->m_next)
        before_last = before_last->m_next.get();
    before_last->m_next.reset();
    return true;
}

// Replaces the file in the archive where lookup_file would find it. A name found nowhere is added
// to the last archive of the chain, not to the base.
bool VFS::set_file_data(const char* name, const void* bytes, uint32_t size) {
    VFS* last = this;
    for (VFS* vfs = this; vfs; vfs = vfs->m_next.get()) {
        uint32_t index = vfs->find_file(name);
        if (index != INVALID_FILE_IDX)
            return vfs->replace_entry(index, bytes, size);
        last = vfs;
    }
    return last->add_entry(name, bytes, size);
}

bool VFS::save_file(const char* name) const {
    ArchiveFile file = lookup_file(name);
    if (!file.found()) {
        log_message(LOG_ERROR, "No such file to save: %s", name);
        return false;
    }
    FILE* f = platform_fopen(name, "wb");
    if (!f) {
        log_message(LOG_ERROR, "Could not open file %s for writing", name);
        return false;
    }
    size_t written = file.size > 0 ? fwrite(file.data, 1, file.size, f) : 0;
    // Buffered bytes may reach the disk only at the close, so its result counts as much as that of
    // fwrite.
    bool closed = fclose(f) == 0;
    return closed && written == file.size;
}

}  // namespace talvik
