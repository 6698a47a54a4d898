// Task archives shipped encrypted: a packed container padded with zero bytes
// to whole DES blocks and encrypted under a password's key, or sealed under
// a passphrase's key (Sealed.h, PackedFile.h).
#pragma once

#include "storage/EncryptionKey.h"
#include "storage/Sealed.h"

namespace talvik {

class ByteBuffer;
class VFS;

enum class ChainResult { CHAINED, UNREADABLE, REFUSED };

// Reads, decrypts, unpacks and loads the file at path and appends it to the
// chain of base. UNREADABLE when the file cannot be read or is larger than
// any archive; REFUSED (the chain unchanged) for a wrong or weak key or a
// damaged file. A DES key refuses every sealed archive, a passphrase key
// every other file.
ChainResult chain_encrypted_archive(VFS& base, const char* path, const EncryptionKey& key);
ChainResult chain_sealed_archive(VFS& base, const char* path, const PassphraseKey& key);

// Turns an archive image into the encrypted file: packed, padded, encrypted.
// False for a weak key or an image that cannot be packed. Packing may use
// several threads; the bytes do not depend on how many.
bool encrypt_archive_image(ByteBuffer& image, const EncryptionKey& key, unsigned threads = 1);
// Turns an archive image into a sealed archive under the derived key, with
// a fresh nonce. False (logged) when it cannot be packed or sealed.
bool seal_archive_image(ByteBuffer& image, const SealedKey& derived, unsigned threads = 1);
// Seals a packed container as it stands (at least its 4-byte prefix) into a
// sealed archive.
bool seal_container(ByteBuffer& container, const SealedKey& derived);

}  // namespace talvik
