#include "base/ByteBuffer.h"

#include <cstdio>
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
    m_data.reset();
    m_size = 0;
}

bool ByteBuffer::assign(const void* source, uint32_t size) {
    if (size != m_size) {
        std::unique_ptr<uint8_t[]> block;
        if (size > 0) {
            block = new_block(size);
            if (!block) {
                log_message(LOG_ERROR, "ByteBuffer: out of memory for %u bytes", size);
                return false;
            }
        }
        m_data = std::move(block);
        m_size = size;
    }
    if (source && size > 0)
        memcpy(m_data.get(), source, size);
    return true;
}

void ByteBuffer::adopt(std::unique_ptr<uint8_t[]> block, uint32_t size) {
    if (size == 0)
        block.reset();
    m_data = std::move(block);
    m_size = size;
}

std::unique_ptr<uint8_t[]> ByteBuffer::take() {
    m_size = 0;
    return std::move(m_data);
}

bool ByteBuffer::read_file(const char* path) {
    FILE* f = platform_fopen(path, "rb");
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
    size_t got = length > 0 ? fread(data(), 1, size_t(length), f) : 0;
    fclose(f);
    return got == size_t(length);
}

namespace {

// Chunks of this size pack a little smaller than one stream (the flushes
// end blocks where the content changes) and share out well over threads.
constexpr uint32_t CHUNK_SIZE = 256u * 1024;
constexpr uint32_t WINDOW_SIZE = 32768;
// Chunks read and deflated at once, per thread: enough to keep every
// thread busy while the batch before is written.
constexpr uint32_t CHUNKS_PER_THREAD = 4;

// One chunk as raw deflate data that continues the stream of the chunks
// before it: the history bytes before chunk (their last 32 KiB) prime it,
// and a sync flush ends it on a byte boundary (the last chunk ends the
// stream instead).
bool deflate_chunk(const uint8_t* chunk, uint32_t length, uint32_t history, bool last, std::vector<uint8_t>& out) {
    z_stream z{};
    // compress2's settings: a buffer of one chunk packs into its very bytes.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    bool ok = history == 0 || deflateSetDictionary(&z, chunk - history, history) == Z_OK;
    // deflate wants a source pointer even for no data.
    static const Bytef NO_DATA = 0;
    z.next_in = const_cast<Bytef*>(length > 0 ? chunk : &NO_DATA);
    z.avail_in = length;
    size_t used = 0;
    int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    // The stream's own memory is released whatever happens to the buffer's.
    ok = ok && run_nothrow("compress", [&] {
             out.resize(deflateBound(&z, length) + 16);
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

// Deflates the chunks of one batch, which starts history bytes into
// window, over up to threads threads.
bool deflate_batch(const uint8_t* window, uint32_t history, uint32_t length, bool ends_stream, unsigned threads,
                   std::vector<std::vector<uint8_t>>& chunks, std::vector<uLong>& checksums) {
    uint32_t count = length == 0 ? 1 : (length + CHUNK_SIZE - 1) / CHUNK_SIZE;
    chunks.resize(count);
    checksums.resize(count);
    std::atomic<uint32_t> next{0};
    std::atomic<bool> failed{false};
    // Also the body of the helper threads, whose start no exception may leave.
    auto work = [&] {
        for (uint32_t i; (i = next++) < count;) {
            uint32_t begin = i * CHUNK_SIZE;
            uint32_t end = length - begin < CHUNK_SIZE ? length : begin + CHUNK_SIZE;
            uint32_t primed = history + begin < WINDOW_SIZE ? history + begin : WINDOW_SIZE;
            const uint8_t* chunk = window + history + begin;
            if (!deflate_chunk(chunk, end - begin, primed, ends_stream && i + 1 == count, chunks[i]))
                failed = true;
            checksums[i] = end > begin ? adler32(1L, chunk, end - begin) : 1L;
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
    return !failed;
}

bool pack_batches(uint32_t size, unsigned threads, const PackSource& source, const PackSink& sink) {
    threads = threads < 1 ? 1 : threads;
    uint64_t batch_size = uint64_t(threads) * CHUNKS_PER_THREAD * CHUNK_SIZE;
    if (batch_size > size)
        batch_size = size;
    // The last 32 KiB of the batch before, then the batch.
    std::vector<uint8_t> window(WINDOW_SIZE + size_t(batch_size));
    std::vector<std::vector<uint8_t>> chunks;
    std::vector<uLong> checksums;
    uint8_t head[6];
    write_u32_le(head, size);
    // The zlib header of level 9 with a 32 KiB window, as compress2 writes it.
    head[4] = 0x78;
    head[5] = 0xDA;
    if (!sink(head, sizeof head))
        return false;
    uint64_t stream_len = 2 + 4;
    uLong checksum = 1L;  // adler32 of nothing
    uint32_t history = 0, done = 0;
    do {
        uint32_t length = uint32_t(size - done < batch_size ? size - done : batch_size);
        if (length > 0 && !source(window.data() + history, length))
            return false;
        bool last = done + length == size;
        if (!deflate_batch(window.data(), history, length, last, threads, chunks, checksums))
            return false;
        for (size_t i = 0; i < chunks.size(); ++i) {
            if (!chunks[i].empty() && !sink(chunks[i].data(), chunks[i].size()))
                return false;
            stream_len += chunks[i].size();
            uint32_t chunk_length = length - uint32_t(i) * CHUNK_SIZE;
            checksum =
                adler32_combine(checksum, checksums[i], z_off_t(chunk_length < CHUNK_SIZE ? chunk_length : CHUNK_SIZE));
        }
        done += length;
        // What the next batch's first chunk is primed with.
        uint32_t kept = history + length < WINDOW_SIZE ? history + length : WINDOW_SIZE;
        memmove(window.data(), window.data() + history + length - kept, kept);
        history = kept;
    } while (done < size);
    // Every reader sizes its room by compressBound.
    if (stream_len > compressBound(size))
        return false;
    uint8_t tail[4];
    for (int i = 0, shift = 24; shift >= 0; ++i, shift -= 8)
        tail[i] = uint8_t(checksum >> shift);
    return sink(tail, sizeof tail);
}

}  // namespace

bool pack_stream(uint32_t size, unsigned threads, const PackSource& source, const PackSink& sink) {
    bool ok = false;
    run_nothrow("compress", [&] { ok = pack_batches(size, threads, source, sink); });
    return ok;
}

int32_t ByteBuffer::compress(unsigned threads) {
    std::vector<uint8_t> packed;
    uint32_t read = 0;
    bool ok = pack_stream(
        m_size, threads,
        [&](uint8_t* out, uint32_t n) {
        memcpy(out, data() + read, n);
        read += n;
        return true;
        },
        [&](const uint8_t* bytes, size_t n) {
        packed.insert(packed.end(), bytes, bytes + n);
        return true;
    });
    uint32_t unpacked = m_size;
    if (!ok || packed.size() > UINT32_MAX || !assign(packed.data(), uint32_t(packed.size())))
        return -1;
    return int32_t(unpacked);
}

bool ByteBuffer::decompress() {
    if (m_size < 4)
        return false;
    uint32_t declared = read_u32_le(data());
    // A declared length of 0 is refused, as zlib refuses a destination without a block.
    if (declared == 0 || declared > MAX_UNPACKED_SIZE)
        return false;
    std::unique_ptr<uint8_t[]> scratch = new_block(declared);
    if (!scratch) {
        log_message(LOG_ERROR, "ByteBuffer: out of memory for %u bytes", declared);
        return false;
    }
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    size_t produced = 0;
    libdeflate_result result =
        inflater ? libdeflate_zlib_decompress(inflater, data() + 4, m_size - 4, scratch.get(), declared, &produced)
                 : LIBDEFLATE_BAD_DATA;
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS)
        return false;
    // The stream may inflate to fewer bytes than declared; keep exactly those.
    if (produced == declared) {
        adopt(std::move(scratch), declared);
        return true;
    }
    return assign(scratch.get(), uint32_t(produced));
}

uint32_t ByteBuffer::crc32() const {
    uLong crc = ::crc32(0L, Z_NULL, 0);
    if (m_size > 0)
        crc = ::crc32(crc, data(), m_size);
    return uint32_t(crc);
}

}  // namespace talvik
