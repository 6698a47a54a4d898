#include "base/ByteBuffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <thread>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "base/Filesystem.h"
#include "base/Log.h"
#include "base/NoThrow.h"
#include "base/Platform.h"

namespace talvik {

ByteBuffer::ByteBuffer(uint32_t size) { assign(nullptr, size); }

void ByteBuffer::release() {
    free(m_data);
    m_data = nullptr;
    m_size = 0;
}

bool ByteBuffer::assign(const void* source, uint32_t size) {
    if (size != m_size) {
        uint8_t* block = nullptr;
        if (size > 0) {
            block = static_cast<uint8_t*>(malloc(size));
            if (!block) {
                log_message(LOG_ERROR, "ByteBuffer: out of memory for %u bytes", size);
                return false;
            }
        }
        release();
        m_data = block;
        m_size = size;
    }
    if (source && size > 0)
        memcpy(m_data, source, size);
    return true;
}

void ByteBuffer::adopt(uint8_t* block, uint32_t size) {
    release();
    m_data = size > 0 ? block : nullptr;
    m_size = size;
    if (size == 0)
        free(block);
}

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
    uint64_t length = 0;
    // Archives are regular files below 4 GiB; anything else is unreadable here.
    if (!platform_stream_length(f, &length) || length > UINT32_MAX) {
        fclose(f);
        return false;
    }
    if (!assign(nullptr, uint32_t(length))) {
        fclose(f);
        return false;
    }
    size_t got = length > 0 ? fread(m_data, 1, size_t(length), f) : 0;
    fclose(f);
    return got == size_t(length);
}

namespace {

// Chunks of this size pack a little smaller than one stream (the flushes
// end blocks where the content changes) and share out well over threads.
constexpr uint32_t CHUNK_SIZE = 256u * 1024;
constexpr uint32_t WINDOW_SIZE = 32768;

// One chunk as raw deflate data that continues the stream of the chunks
// before it: their last 32 KiB are its history, and a sync flush ends it on
// a byte boundary (the last chunk ends the stream instead).
bool deflate_chunk(const uint8_t* data, uint32_t begin, uint32_t end, bool last, std::vector<uint8_t>& out) {
    z_stream z{};
    // compress2's settings: a buffer of one chunk packs into its very bytes.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    uint32_t history = begin < WINDOW_SIZE ? begin : WINDOW_SIZE;
    bool ok = history == 0 || deflateSetDictionary(&z, data + begin - history, history) == Z_OK;
    // deflate wants a source pointer even for no data.
    static const Bytef NO_DATA = 0;
    z.next_in = const_cast<Bytef*>(data ? data + begin : &NO_DATA);
    z.avail_in = end - begin;
    size_t used = 0;
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    // The stream's own memory is released whatever happens to the buffer's.
    ok = ok && run_nothrow("compress", [&] {
             out.resize(deflateBound(&z, end - begin) + 16);
             while (ok) {
                 z.next_out = out.data() + used;
                 z.avail_out = uInt(out.size() - used);
                 int code = deflate(&z, flush);
                 used = out.size() - z.avail_out;
                 if (code == Z_STREAM_END || (!last && code == Z_OK && z.avail_out > 0))
                     break;
                 ok = code == Z_OK || code == Z_BUF_ERROR;
                 out.resize(out.size() * 2);
             }
         });
    deflateEnd(&z);
    out.resize(used);
    return ok;
}

}  // namespace

int32_t ByteBuffer::compress(unsigned threads) {
    int32_t result = -1;
    run_nothrow("compress", [&] { result = compress_chunks(threads); });
    return result;
}

int32_t ByteBuffer::compress_chunks(unsigned threads) {
    uint32_t count = m_size == 0 ? 1 : (m_size + CHUNK_SIZE - 1) / CHUNK_SIZE;
    std::vector<std::vector<uint8_t>> chunks(count);
    std::vector<uLong> checksums(count);
    std::atomic<uint32_t> next{0};
    std::atomic<bool> failed{false};
    // Also the body of the helper threads, whose start no exception may leave.
    auto work = [&] {
        for (uint32_t i; (i = next++) < count;) {
            uint32_t begin = i * CHUNK_SIZE;
            uint32_t end = m_size - begin < CHUNK_SIZE ? m_size : begin + CHUNK_SIZE;
            if (!deflate_chunk(m_data, begin, end, i + 1 == count, chunks[i]))
                failed = true;
            checksums[i] = end > begin ? adler32(1L, m_data + begin, end - begin) : 1L;
        }
    };
    std::vector<std::thread> helpers;
    // Helpers that cannot be started leave their chunks to the others.
    run_nothrow("compress", [&] {
        helpers.reserve(threads);
        for (unsigned t = 1; t < threads && t < count; ++t)
            helpers.emplace_back(work);
    });
    work();
    for (std::thread& helper : helpers)
        helper.join();

    uint64_t stream_len = 2 + 4;
    uLong checksum = checksums[0];
    for (uint32_t i = 0; i < count; ++i) {
        stream_len += chunks[i].size();
        if (i > 0)
            checksum =
                adler32_combine(checksum, checksums[i], z_off_t(i + 1 == count ? m_size - i * CHUNK_SIZE : CHUNK_SIZE));
    }
    // Every reader sizes its room by compressBound.
    if (failed || stream_len > compressBound(m_size))
        return -1;
    uint32_t unpacked = m_size;
    if (!assign(nullptr, uint32_t(stream_len) + 4))
        return -1;
    uint8_t* p = m_data;
    write_u32_le(p, unpacked);
    // The zlib header of level 9 with a 32 KiB window, as compress2 writes it.
    p[4] = 0x78;
    p[5] = 0xDA;
    p += 6;
    for (const std::vector<uint8_t>& chunk : chunks) {
        if (!chunk.empty())
            memcpy(p, chunk.data(), chunk.size());
        p += chunk.size();
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        *p++ = uint8_t(checksum >> shift);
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
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    size_t produced = 0;
    libdeflate_result result =
        inflater ? libdeflate_zlib_decompress(inflater, m_data + 4, m_size - 4, scratch, declared, &produced)
                 : LIBDEFLATE_BAD_DATA;
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS) {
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
    bool kept = assign(scratch, uint32_t(produced));
    free(scratch);
    return kept;
}

uint32_t ByteBuffer::crc32() const {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    if (m_size > 0)
        crc = ::crc32(crc, m_data, m_size);
    return uint32_t(crc);
}

}  // namespace talvik
