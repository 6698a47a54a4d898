#include "storage/PackedFile.h"

#include <cstdio>
#include <cstdlib>

#include <libdeflate.h>
#include <zlib.h>

#include "base/ByteBuffer.h"
#include "base/Filesystem.h"
#include "base/Log.h"
#include "base/Platform.h"

namespace talvik {

namespace {

// Bytes the inflated output may gain on the compressed bytes still to be
// read. A stream from zlib (or our packer) never grows by more than
// compressBound allows; the rest covers the decompressor's word-wide copies.
uint64_t catch_up_room(uint32_t declared) { return uint64_t(compressBound(declared)) - declared + 64 * 1024; }

struct OpenFile {
    FILE* file = nullptr;
    uint64_t size = 0;
    ~OpenFile() {
        if (file)
            fclose(file);
    }
};

PackedFileStatus open_checked(const char* path, bool encrypted, OpenFile& open) {
    open.file = fopen_utf8(path, "rb");
    if (!open.file) {
        log_message(LOG_ERROR, "Could not open file %s for reading", path);
        return PackedFileStatus::UNREADABLE;
    }
    if (!platform_stream_length(open.file, &open.size)) {
        log_message(LOG_ERROR, "Could not find the length of %s", path);
        return PackedFileStatus::UNREADABLE;
    }
    // Checked before any memory is taken: a huge file is no archive of ours.
    if (open.size > max_packed_file_size(encrypted)) {
        log_message(LOG_ERROR, "%s is %llu bytes, larger than any archive can be (%llu bytes)", path,
                    static_cast<unsigned long long>(open.size),
                    static_cast<unsigned long long>(max_packed_file_size(encrypted)));
        return PackedFileStatus::UNREADABLE;
    }
    return PackedFileStatus::OK;
}

bool read_exactly(FILE* file, uint8_t* into, uint64_t size) {
    return size == 0 || fread(into, 1, size_t(size), file) == size_t(size);
}

// The whole file into one buffer, then unpacked into a second one.
PackedFileStatus read_and_unpack(const char* path, const EncryptionKey* key, ByteBuffer& image) {
    OpenFile open;
    PackedFileStatus status = open_checked(path, key != nullptr, open);
    if (status != PackedFileStatus::OK)
        return status;
    ByteBuffer file(uint32_t(open.size));
    if (file.size() != open.size || !read_exactly(open.file, file.data(), open.size)) {
        log_message(LOG_ERROR, "Could not read all of %s", path);
        return PackedFileStatus::UNREADABLE;
    }
    if ((key && !file.decrypt(*key)) || !file.decompress())
        return PackedFileStatus::DAMAGED;
    image.adopt(file.take(), file.size());
    return PackedFileStatus::OK;
}

}  // namespace

uint64_t max_packed_file_size(bool encrypted) {
    uint64_t plain = 4 + uint64_t(compressBound(MAX_UNPACKED_SIZE));
    return encrypted ? (plain + 7) / 8 * 8 : plain;
}

PackedFileStatus read_packed_file(const char* path, const EncryptionKey* key, ByteBuffer& image) {
    // An encrypted file is decrypted whole before it can be unpacked.
    if (key)
        return read_and_unpack(path, key, image);

    // The stream is read into the end of the image's own block and inflated
    // towards its start, so that the file and the image are never both held.
    OpenFile open;
    PackedFileStatus status = open_checked(path, false, open);
    if (status != PackedFileStatus::OK)
        return status;
    uint8_t prefix[4];
    if (open.size < 4 || !read_exactly(open.file, prefix, 4))
        return PackedFileStatus::DAMAGED;
    uint32_t declared = read_u32_le(prefix);
    if (declared == 0 || declared > MAX_UNPACKED_SIZE)
        return PackedFileStatus::DAMAGED;
    uint64_t stream_size = open.size - 4;
    uint64_t block_size = (stream_size > declared ? stream_size : declared) + catch_up_room(declared);
    uint8_t* block = static_cast<uint8_t*>(malloc(size_t(block_size)));
    if (!block) {
        log_message(LOG_ERROR, "No memory for the %u bytes of %s", declared, path);
        return PackedFileStatus::UNREADABLE;
    }
    uint8_t* stream = block + (block_size - stream_size);
    if (!read_exactly(open.file, stream, stream_size)) {
        free(block);
        log_message(LOG_ERROR, "Could not read all of %s", path);
        return PackedFileStatus::UNREADABLE;
    }
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    size_t produced = 0;
    libdeflate_result result =
        inflater ? libdeflate_zlib_decompress(inflater, stream, size_t(stream_size), block, declared, &produced)
                 : LIBDEFLATE_BAD_DATA;
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS) {
        // An unusual encoder's stream can outgrow the room and overwrite
        // bytes not yet read; unpacking from a separate copy tells that
        // apart from a damaged file.
        free(block);
        return read_and_unpack(path, nullptr, image);
    }
    if (produced == 0) {
        free(block);
        image.release();
        return PackedFileStatus::OK;
    }
    // The room for the stream goes back to the allocator.
    uint8_t* kept = static_cast<uint8_t*>(realloc(block, produced));
    image.adopt(kept ? kept : block, uint32_t(produced));
    return PackedFileStatus::OK;
}

}  // namespace talvik
