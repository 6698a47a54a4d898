/*
 * Packs an archive image by compressing and then encrypting it, and undoes the two in reverse
 * order before loading the result into a new VFS appended to the base chain.
 */
#include "EncryptedArchive.h"

#include "ByteBuffer.h"
#include "VFS.h"

bool encrypt_archive_image(ByteBuffer& image, const EncryptionKey& key) {
    // Encryption completes the last block with zero bytes, which unpacking
    // ignores after the zlib stream.
    return image.compress() >= 0 && image.encrypt(key);
}

bool decrypt_archive_file(ByteBuffer& file, const EncryptionKey& key) {
    return file.decrypt(key) && file.decompress();
}

ChainResult chain_encrypted_archive(VFS& base, const char* path, const EncryptionKey& key) {
    ByteBuffer buffer;
    if (!buffer.read_file(path))
        return ChainResult::UNREADABLE;
    if (!decrypt_archive_file(buffer, key))
        return ChainResult::REFUSED;
    VFS* archive = new VFS;
    // An archive that fails to load never joins the chain, so it is deleted here.
    if (!archive->load_from_buffer(buffer)) {
        delete archive;
        return ChainResult::REFUSED;
    }
    base.append_to_chain(archive);
    return ChainResult::CHAINED;
}
