// One archive in memory (a flat table of named files over one data area),
// and the chain of archives that lookups walk, base first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talvik {

class ByteBuffer;

constexpr uint32_t INVALID_FILE_IDX = 0xFFFFFFFFu;

// A borrowed view of a file in the chain; data is null when not found.
// Valid until the next change of the chain.
struct ArchiveFile {
    const char* name = nullptr;
    const uint8_t* data = nullptr;
    uint32_t size = 0;

    bool found() const { return data != nullptr; }
};

struct VfsEntry {
    std::string name;
    uint32_t size;
    uint32_t offset;
};

class VFS {
public:
    VFS() = default;
    ~VFS();
    VFS(const VFS&) = delete;
    VFS& operator=(const VFS&) = delete;

    // Validates an unpacked archive image, then fills this empty archive.
    // The image's block may be taken over (the buffer is then left empty).
    bool load_from_buffer(ByteBuffer& image);
    // The archive image of this archive's files, in table order.
    bool write_image(ByteBuffer& image) const;
    uint32_t find_file(const char* name) const;
    bool add_entry(const char* name, const void* bytes, uint32_t size);
    void remove_entry(uint32_t index);

    uint32_t num_entries() const { return uint32_t(m_entries.size()); }
    const VfsEntry& entry(uint32_t index) const { return m_entries[index]; }
    const uint8_t* entry_data(uint32_t index) const { return m_data + m_entries[index].offset; }

    // Chain operations, called on the base archive.
    ArchiveFile lookup_file(const char* name) const;
    void append_to_chain(std::unique_ptr<VFS> vfs);
    bool pop_chain();
    bool set_file_data(const char* name, const void* bytes, uint32_t size);
    bool save_file(const char* name) const;
    VFS* next() const { return m_next.get(); }

private:
    bool reserve_data(uint32_t needed);
    void move_to_end_without_data(uint32_t index);
    // Gives the last entry of the table size bytes at the end of the data
    // area, whose room is reserved.
    void write_last_entry(const void* bytes, uint32_t size);
    bool replace_entry(uint32_t index, const void* bytes, uint32_t size);

    std::unique_ptr<uint8_t[]> m_block;  // the allocation that holds the data area
    uint8_t* m_data = nullptr;           // start of the data area inside m_block
    uint32_t m_data_size = 0;
    uint32_t m_data_capacity = 0;
    std::vector<VfsEntry> m_entries;
    std::unique_ptr<VFS> m_next;  // the archive chained behind this one
};

}  // namespace talvik
