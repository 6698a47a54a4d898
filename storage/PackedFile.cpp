#include "storage/PackedFile.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <libdeflate.h>
#include <zlib.h>

#include "base/ByteBuffer.h"
#include "base/Filesystem.h"
#include "base/Log.h"
#include "base/Platform.h"
#include "storage/Sealed.h"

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

PackedFileStatus open_checked(const char* path, uint64_t max_size, OpenFile& open) {
    // A FIFO or a device would keep the program waiting for bytes for good.
    bool not_regular = false;
    open.file = platform_open_regular_file(path, &not_regular);
    if (!open.file) {
        log_message(LOG_ERROR, "Could not open file %s for reading%s", path, not_regular ? ": not a regular file" : "");
        return PackedFileStatus::UNREADABLE;
    }
    if (!platform_stream_length(open.file, &open.size)) {
        log_message(LOG_ERROR, "Could not find the length of %s", path);
        return PackedFileStatus::UNREADABLE;
    }
    // Checked before any memory is taken: a huge file is no archive of ours.
    if (open.size > max_size) {
        log_message(LOG_ERROR, "%s is %llu bytes, larger than any archive can be (%llu bytes)", path,
                    static_cast<unsigned long long>(open.size), static_cast<unsigned long long>(max_size));
        return PackedFileStatus::UNREADABLE;
    }
    return PackedFileStatus::OK;
}

bool read_exactly(FILE* file, uint8_t* into, uint64_t size) {
    return size == 0 || fread(into, 1, size_t(size), file) == size_t(size);
}

bool read_whole(const char* path, OpenFile& open, ByteBuffer& file) {
    if (!file.assign(nullptr, uint32_t(open.size)) || !read_exactly(open.file, file.data(), open.size)) {
        log_message(LOG_ERROR, "Could not read all of %s", path);
        return false;
    }
    return true;
}

// The whole file into one buffer, then unpacked into a second one.
PackedFileStatus read_and_unpack(const char* path, const EncryptionKey* key, ByteBuffer& image) {
    OpenFile open;
    PackedFileStatus status = open_checked(path, max_packed_file_size(key != nullptr), open);
    if (status != PackedFileStatus::OK)
        return status;
    ByteBuffer file;
    if (!read_whole(path, open, file))
        return PackedFileStatus::UNREADABLE;
    // Whatever DES makes of a sealed archive, it is no archive of that key.
    if (key && starts_sealed(file.data(), file.size()))
        return PackedFileStatus::DAMAGED;
    if ((key && !file.decrypt(*key)) || !file.decompress())
        return PackedFileStatus::DAMAGED;
    uint32_t size = file.size();
    image.adopt(file.take(), size);
    return PackedFileStatus::OK;
}

// Inflates the zlib stream that lies at the end of block (stream_size bytes
// of block_size) towards the block's start, and hands the block to image.
// False (the block dropped) when the stream does not inflate in place.
bool inflate_in_block(std::unique_ptr<uint8_t[]> block, uint64_t block_size, uint64_t stream_size, uint32_t declared,
                      ByteBuffer& image) {
    uint8_t* stream = block.get() + (block_size - stream_size);
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    size_t produced = 0;
    libdeflate_result result =
        inflater ? libdeflate_zlib_decompress(inflater, stream, size_t(stream_size), block.get(), declared, &produced)
                 : LIBDEFLATE_BAD_DATA;
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS)
        return false;
    if (produced == 0) {
        image.release();
        return true;
    }
    // The room for the stream is a small part of an image that inflated
    // as declared; a block much larger than its image (a stream longer than
    // its content, or shorter than declared) is given back for a copy.
    std::unique_ptr<uint8_t[]> exact;
    if (block_size - produced > produced / 8 && (exact = new_block(produced))) {
        memcpy(exact.get(), block.get(), produced);
        block = std::move(exact);
    }
    image.adopt(std::move(block), uint32_t(produced));
    return true;
}

// A block for the inflated image with the stream's bytes at its end.
std::unique_ptr<uint8_t[]> image_block(const char* path, uint64_t stream_size, uint32_t declared,
                                       uint64_t& block_size) {
    block_size = (stream_size > declared ? stream_size : declared) + catch_up_room(declared);
    std::unique_ptr<uint8_t[]> block = new_block(size_t(block_size));
    if (!block)
        log_message(LOG_ERROR, "No memory for the %u bytes of %s", declared, path);
    return block;
}

PackedFileStatus check_sealed_prefix(const uint8_t* prefix, const PassphraseKey& key, SealedKey& derived,
                                     uint32_t& declared) {
    SealedHeader header;
    if (parse_sealed_header(prefix, SEALED_ARCHIVE_PREFIX, SealedKind::ARCHIVE, header) != SealedStatus::OK ||
        !header_digest_matches(prefix, SEALED_ARCHIVE_CLEAR))
        return PackedFileStatus::DAMAGED;
    declared = read_u32_le(prefix + SEALED_HEADER_SIZE);
    if (declared == 0 || declared > MAX_UNPACKED_SIZE)
        return PackedFileStatus::DAMAGED;
    SealedStatus status = derive_for_header(key, header, derived);
    return status == SealedStatus::OK          ? PackedFileStatus::OK
           : status == SealedStatus::WRONG_KEY ? PackedFileStatus::WRONG_KEY
                                               : PackedFileStatus::DAMAGED;
}

// Opens the container of a whole sealed file in place; the plaintext then
// starts SEALED_ARCHIVE_PREFIX bytes into the file and ends before its tag.
PackedFileStatus open_sealed_container(const uint8_t* prefix, uint8_t* container, uint64_t container_size,
                                       const uint8_t* tag, const SealedKey& derived, uint32_t declared) {
    const uint8_t* nonce = prefix + SEALED_NONCE_OFFSET;
    if (!open_in_place(derived, nonce, prefix, SEALED_ARCHIVE_PREFIX, container, size_t(container_size), tag))
        return PackedFileStatus::DAMAGED;
    // Authentic now; a packer that wrote two lengths that differ wrote no
    // archive of ours.
    return read_u32_le(container) == declared ? PackedFileStatus::OK : PackedFileStatus::DAMAGED;
}

PackedFileStatus read_and_unseal(const char* path, const PassphraseKey& key, ByteBuffer& image) {
    OpenFile open;
    PackedFileStatus status = open_checked(path, max_sealed_file_size(), open);
    if (status != PackedFileStatus::OK)
        return status;
    ByteBuffer file;
    if (!read_whole(path, open, file))
        return PackedFileStatus::UNREADABLE;
    if (file.size() < SEALED_ARCHIVE_PREFIX + 4 + SEALED_TAG_SIZE)
        return PackedFileStatus::DAMAGED;
    SealedKey derived = {};
    uint32_t declared = 0;
    status = check_sealed_prefix(file.data(), key, derived, declared);
    uint64_t container_size = file.size() - SEALED_ARCHIVE_PREFIX - SEALED_TAG_SIZE;
    uint8_t* container = file.data() + SEALED_ARCHIVE_PREFIX;
    if (status == PackedFileStatus::OK)
        status = open_sealed_container(file.data(), container, container_size, container + container_size, derived,
                                       declared);
    forget_sealed_key(derived);
    if (status != PackedFileStatus::OK)
        return status;
    ByteBuffer packed;
    if (!packed.assign(container, uint32_t(container_size)) || !packed.decompress())
        return PackedFileStatus::DAMAGED;
    uint32_t size = packed.size();
    image.adopt(packed.take(), size);
    return PackedFileStatus::OK;
}

}  // namespace

uint64_t max_packed_file_size(bool encrypted) {
    uint64_t plain = 4 + uint64_t(compressBound(MAX_UNPACKED_SIZE));
    return encrypted ? (plain + 7) / 8 * 8 : plain;
}

uint64_t max_sealed_file_size() { return SEALED_ARCHIVE_PREFIX + max_packed_file_size(false) + SEALED_TAG_SIZE; }

PackedFileStatus read_packed_file(const char* path, const EncryptionKey* key, ByteBuffer& image) {
    // An encrypted file is decrypted whole before it can be unpacked.
    if (key)
        return read_and_unpack(path, key, image);

    // The stream is read into the end of the image's own block and inflated
    // towards its start, so that the file and the image are never both held.
    OpenFile open;
    PackedFileStatus status = open_checked(path, max_packed_file_size(false), open);
    if (status != PackedFileStatus::OK)
        return status;
    uint8_t prefix[4];
    if (open.size < 4 || !read_exactly(open.file, prefix, 4))
        return PackedFileStatus::DAMAGED;
    uint32_t declared = read_u32_le(prefix);
    if (declared == 0 || declared > MAX_UNPACKED_SIZE)
        return PackedFileStatus::DAMAGED;
    uint64_t stream_size = open.size - 4;
    uint64_t block_size = 0;
    std::unique_ptr<uint8_t[]> block = image_block(path, stream_size, declared, block_size);
    if (!block)
        return PackedFileStatus::UNREADABLE;
    if (!read_exactly(open.file, block.get() + (block_size - stream_size), stream_size)) {
        log_message(LOG_ERROR, "Could not read all of %s", path);
        return PackedFileStatus::UNREADABLE;
    }
    // An unusual encoder's stream can outgrow the room and overwrite bytes
    // not yet read; unpacking from a separate copy tells that apart from a
    // damaged file.
    if (!inflate_in_block(std::move(block), block_size, stream_size, declared, image))
        return read_and_unpack(path, nullptr, image);
    return PackedFileStatus::OK;
}

PackedFileStatus read_sealed_file(const char* path, const PassphraseKey& key, ByteBuffer& image) {
    // The container is read where the plain stream would lie, at the end of
    // the image's block, and opened there: the block is the only memory, and
    // the inflater reads no byte before the tag has been checked.
    OpenFile open;
    PackedFileStatus status = open_checked(path, max_sealed_file_size(), open);
    if (status != PackedFileStatus::OK)
        return status;
    uint8_t prefix[SEALED_ARCHIVE_PREFIX];
    if (open.size < SEALED_ARCHIVE_PREFIX + 4 + SEALED_TAG_SIZE || !read_exactly(open.file, prefix, sizeof prefix))
        return PackedFileStatus::DAMAGED;
    SealedKey derived = {};
    uint32_t declared = 0;
    status = check_sealed_prefix(prefix, key, derived, declared);
    if (status != PackedFileStatus::OK) {
        forget_sealed_key(derived);
        return status;
    }
    uint64_t container_size = open.size - SEALED_ARCHIVE_PREFIX - SEALED_TAG_SIZE;
    uint64_t block_size = 0;
    std::unique_ptr<uint8_t[]> block = image_block(path, container_size, declared, block_size);
    if (!block) {
        forget_sealed_key(derived);
        return PackedFileStatus::UNREADABLE;
    }
    uint8_t* container = block.get() + (block_size - container_size);
    uint8_t tag[SEALED_TAG_SIZE];
    if (!read_exactly(open.file, container, container_size) || !read_exactly(open.file, tag, sizeof tag)) {
        forget_sealed_key(derived);
        log_message(LOG_ERROR, "Could not read all of %s", path);
        return PackedFileStatus::UNREADABLE;
    }
    status = open_sealed_container(prefix, container, container_size, tag, derived, declared);
    forget_sealed_key(derived);
    if (status != PackedFileStatus::OK)
        return status;
    // As for a plain file: a stream that outgrew the room is unpacked from a
    // copy of the whole file.
    if (!inflate_in_block(std::move(block), block_size, container_size - 4, declared, image))
        return read_and_unseal(path, key, image);
    return PackedFileStatus::OK;
}

}  // namespace talvik
