// An owned block of bytes: whole-file reads, the packed container
// (4-byte little-endian unpacked length + one zlib stream) and CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>

namespace talvik {

struct EncryptionKey;

constexpr uint32_t MAX_UNPACKED_SIZE = 104857600;  // 100 MiB

// A block of size bytes left unset (an archive image is read or inflated
// into it, so zeroing it first would be wasted time), or null when the
// memory cannot be had.
inline std::unique_ptr<uint8_t[]> new_block(size_t size) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

class ByteBuffer {
public:
    ByteBuffer() = default;
    // Empty (size 0) when the memory cannot be had.
    explicit ByteBuffer(uint32_t size);
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    void release();
    // Sets the length to size (reallocating only when it changes), then
    // copies size bytes from source when one is given. False (logged), and
    // the content unchanged, when the memory cannot be had.
    bool assign(const void* source, uint32_t size);
    // Hands the block over to the caller; the buffer is empty after.
    std::unique_ptr<uint8_t[]> take();
    // Takes over a block of at least size bytes, of which the first size
    // are the content (the block is dropped for 0).
    void adopt(std::unique_ptr<uint8_t[]> block, uint32_t size);

    bool read_file(const char* path);
    // Packs the content in place; returns the unpacked length or -1. The
    // stream is made of 256 KiB chunks deflated apart, each primed with the
    // 32 KiB before it, so threads may share the work: the bytes are the
    // same for every thread count.
    int32_t compress(unsigned threads = 1);
    // Unpacks a packed container in place; on failure the content is unchanged.
    bool decompress();
    uint32_t crc32() const;
    // Single DES in CBC mode under FIXED_IV, in place. Encryption completes a
    // final partial block with zero bytes; decryption takes whole blocks only.
    // False (content unchanged) for a weak key or a partial block.
    bool encrypt(const EncryptionKey& key);
    bool decrypt(const EncryptionKey& key);

    uint8_t* data() { return m_data.get(); }
    const uint8_t* data() const { return m_data.get(); }
    uint32_t size() const { return m_size; }

private:
    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_size = 0;
};

// Fills out with the next n bytes of the content; false when it cannot.
using PackSource = std::function<bool(uint8_t* out, uint32_t n)>;
// Takes the next n bytes of the packed container; false when it cannot.
using PackSink = std::function<bool(const uint8_t* bytes, size_t n)>;
// Packs size bytes, read from source in order, into the bytes that
// ByteBuffer::compress makes of them, handed to sink in order, holding a few
// chunks per thread at a time. False when the source or the sink fails or
// memory runs out.
bool pack_stream(uint32_t size, unsigned threads, const PackSource& source, const PackSink& sink);

inline uint32_t read_u32_le(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void write_u32_le(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace talvik
