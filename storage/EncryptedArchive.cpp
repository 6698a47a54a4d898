/*
 * Turns archive images into encrypted or sealed ones, and loads such files into a chain of VFS
 * objects. Writing works on the caller's buffer: it is packed first, then either encrypted or
 * sealed between a clear prefix and a tag. Reading leaves decryption and unpacking to PackedFile,
 * and both readers end in chain_image.
 */
#include "storage/EncryptedArchive.h"

#include <cstring>
#include <new>

#include "base/ByteBuffer.h"
#include "base/Log.h"
#include "storage/PackedFile.h"
#include "storage/VFS.h"

namespace talvik {

namespace {

ChainResult chain_image(VFS& base, PackedFileStatus status, ByteBuffer& image) {
    if (status == PackedFileStatus::UNREADABLE)
        return ChainResult::UNREADABLE;
    // A wrong key and a damaged file both end here.
    if (status != PackedFileStatus::OK)
        return ChainResult::REFUSED;
    std::unique_ptr<VFS> archive(new (std::nothrow) VFS);
    if (!archive) {
        log_message(LOG_ERROR, "chain_encrypted_archive: out of memory");
        return ChainResult::REFUSED;
    }
    if (!archive->load_from_buffer(image))
        return ChainResult::REFUSED;
    // Only a fully loaded archive reaches base, so the failures above leave its chain as it was.
    base.append_to_chain(std::move(archive));
    return ChainResult::CHAINED;
}

}  // namespace

// A compress result of 0 passes here, while seal_archive_image refuses it. When encryption fails,
// image is already packed and no longer the caller's original.
bool encrypt_archive_image(ByteBuffer& image, const EncryptionKey& key, unsigned threads) {
    // Encryption completes the last block with zero bytes, which unpacking
    // ignores after the zlib stream.
    return image.compress(threads) >= 0 && image.encrypt(key);
}

bool seal_archive_image(ByteBuffer& image, const SealedKey& derived, unsigned threads) {
    if (image.compress(threads) <= 0) {
        log_message(LOG_ERROR, "Could not pack the archive image");
        return false;
    }
    return seal_container(image, derived);
}

bool seal_container(ByteBuffer& container, const SealedKey& derived) {
    // Summed in 64 bits, so that a total past the 32-bit buffer size is caught before the cast.
    uint64_t total = SEALED_ARCHIVE_PREFIX + uint64_t(container.size()) + SEALED_TAG_SIZE;
    if (container.size() < 4 || total > UINT32_MAX)
        return false;
    ByteBuffer file(static_cast<uint32_t>(total));
    if (file.size() != total)
        return false;
    uint8_t* out = file.data();
    // The header repeats the container's length prefix, where it sizes the
    // reader's block before the tag is checked.
    std::memcpy(out + SEALED_HEADER_SIZE, container.data(), 4);
    uint8_t* sealed = out + SEALED_ARCHIVE_PREFIX;
    std::memcpy(sealed, container.data(), container.size());
    // The order matters: sealing takes the nonce from the prefix and covers the whole prefix, so
    // header, length and digest must be final by then.
    if (!write_sealed_header(out, SealedKind::ARCHIVE, derived) || !write_header_digest(out, SEALED_ARCHIVE_CLEAR) ||
        !seal_in_place(derived, out + SEALED_NONCE_OFFSET, out, SEALED_ARCHIVE_PREFIX, sealed, container.size(),
                       sealed + container.size()))
        return false;
    // Replaced only after sealing succeeded; every earlier return leaves container untouched.
    container.adopt(file.take(), uint32_t(total));
    return true;
}

ChainResult chain_encrypted_archive(VFS& base, const char* path, const EncryptionKey& key) {
    ByteBuffer image;
    PackedFileStatus status = read_packed_file(path, &key, image);
    return chain_image(base, status, image);
}

ChainResult chain_sealed_archive(VFS& base, const char* path, const PassphraseKey& key) {
    ByteBuffer image;
    PackedFileStatus status = read_sealed_file(path, key, image);
    return chain_image(base, status, image);
}

}  // namespace talvik
