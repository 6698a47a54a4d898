/*
 * Holds one malloc'ed block and its size, and can fill, pack, unpack and checksum it. Packed data
 * is a 4-byte little-endian unpacked length followed by a zlib stream, written by compress() and
 * expected by decompress(). Both work in a scratch block and touch the contents only once zlib has
 * succeeded.
 */
#include "ByteBuffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "Filesystem.h"
#include "Log.h"

ByteBuffer::ByteBuffer(uint32_t size) {
    assign(nullptr, size);
}

void ByteBuffer::release() {
    free(m_data);
    m_data = nullptr;
    m_size = 0;
}

// An equal size reuses the block, and a null source leaves the bytes for the caller to fill. The
// source must not lie inside this buffer, since a change of size frees the old block before
// copying.
void ByteBuffer::assign(const void* source, uint32_t size) {
    if (size != m_size) {
        release();
        if (size > 0) {
            m_data = static_cast<uint8_t*>(malloc(size));
            ASSERT_MSG(m_data != nullptr, "Out of memory for %u bytes", size);
        }
        m_size = size;
    }
    if (source && size > 0)
        memcpy(m_data, source, size);
}

// The caller then owns the block and releases it with free(); it is null when the buffer was
// empty.
uint8_t* ByteBuffer::take() {
    uint8_t* block = m_data;
    m_data = nullptr;
    m_size = 0;
    return block;
}

bool ByteBuffer::read_file(const char* path) {
    FILE* f = fopen_utf8(path, "rb");
    if (!f) {
        log_message(LOG_ERROR, "Could not open file %s for reading", path);
        return false;
    }
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        length = ftell(f);
    // Archives are regular files below 4 GiB; anything else is unreadable here.
    if (length < 0 || uint64_t(length) > UINT32_MAX || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return false;
    }
    assign(nullptr, uint32_t(length));
    size_t got = length > 0 ? fread(m_data, 1, size_t(length), f) : 0;
    fclose(f);
    // A short read fails with the buffer already resized; an empty file succeeds as 0 == 0.
    return got == size_t(length);
}

int32_t ByteBuffer::compress() {
    uLongf stream_len = compressBound(m_size);
    uint8_t* scratch = static_cast<uint8_t*>(malloc(stream_len));
    if (!scratch)
        return -1;
    // compress2 wants a source pointer even for no data.
    static const Bytef NO_DATA = 0;
    const Bytef* source = m_data ? m_data : &NO_DATA;
    if (compress2(scratch, &stream_len, source, m_size, Z_BEST_COMPRESSION) != Z_OK ||
        stream_len > UINT32_MAX - 4) {
        free(scratch);
        return -1;
    }
    // Saved first, because assign() changes m_size.
    uint32_t unpacked = m_size;
    assign(nullptr, uint32_t(stream_len) + 4);
    write_u32_le(m_data, unpacked);
    memcpy(m_data + 4, scratch, stream_len);
    free(scratch);
    return int32_t(unpacked);
}

bool ByteBuffer::decompress() {
    if (m_size < 4)
        return false;
    uint32_t declared = read_u32_le(m_data);
    // A declared length of 0 is refused, as zlib refuses a destination without a block.
    if (declared == 0 || declared > MAX_UNPACKED_SIZE)
        return false;
    uint8_t* scratch = static_cast<uint8_t*>(malloc(declared));
    if (!scratch)
        return false;
    uLongf produced = declared;
    // produced goes in as the capacity and comes out as the actual length, so a stream longer than
    // declared fails here.
    if (uncompress(scratch, &produced, m_data + 4, m_size - 4) != Z_OK) {
        free(scratch);
        return false;
    }
    // The stream may inflate to fewer bytes than declared; keep exactly those.
    if (produced == declared) {
        release();
        m_data = scratch;
        m_size = declared;
        return true;
    }
    assign(scratch, uint32_t(produced));
    free(scratch);
    return true;
}

uint32_t ByteBuffer::crc32() const {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // The start value from zlib is 0, so an empty buffer has checksum 0.
    if (m_size > 0)
        crc = ::crc32(crc, m_data, m_size);
    return uint32_t(crc);
}
