#include "storage/EncryptedArchive.h"

#include "base/ByteBuffer.h"
#include "base/Log.h"
#include "storage/PackedFile.h"
#include "storage/VFS.h"

#include <new>

namespace talvik {

bool encrypt_archive_image(ByteBuffer& image, const EncryptionKey& key, unsigned threads) {
    // Encryption completes the last block with zero bytes, which unpacking
    // ignores after the zlib stream.
    return image.compress(threads) >= 0 && image.encrypt(key);
}

ChainResult chain_encrypted_archive(VFS& base, const char* path, const EncryptionKey& key) {
    ByteBuffer buffer;
    PackedFileStatus status = read_packed_file(path, &key, buffer);
    if (status == PackedFileStatus::UNREADABLE)
        return ChainResult::UNREADABLE;
    if (status == PackedFileStatus::DAMAGED)
        return ChainResult::REFUSED;
    VFS* archive = new (std::nothrow) VFS;
    if (!archive) {
        log_message(LOG_ERROR, "chain_encrypted_archive: out of memory");
        return ChainResult::REFUSED;
    }
    if (!archive->load_from_buffer(buffer)) {
        delete archive;
        return ChainResult::REFUSED;
    }
    base.append_to_chain(archive);
    return ChainResult::CHAINED;
}

}  // namespace talvik
