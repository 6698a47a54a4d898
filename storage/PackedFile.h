// Archive files on disk: a packed container, plain, encrypted or sealed, read and
// unpacked into its archive image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/Sealed.h"

namespace talvik {

class ByteBuffer;
struct EncryptionKey;

// A sealed archive's header: the common one (Sealed.h), the image's length
// (it sizes the block before the tag is checked, as a plain container's
// prefix does; the tag covers it) and the header digest.
constexpr size_t SEALED_ARCHIVE_CLEAR = SEALED_HEADER_SIZE + 4;
constexpr size_t SEALED_ARCHIVE_PREFIX = SEALED_ARCHIVE_CLEAR + SEALED_DIGEST_SIZE;

enum class PackedFileStatus { OK, UNREADABLE, DAMAGED, WRONG_KEY };

// The largest file that can hold the container of a MAX_UNPACKED_SIZE image:
// the prefix and compressBound of the limit, completed to whole DES blocks
// when encrypted. Larger files are refused before they are read.
uint64_t max_packed_file_size(bool encrypted);
// The same for a sealed archive: its header and tag around the container.
uint64_t max_sealed_file_size();

// Reads the file at path (decrypting it with the key when one is given) and
// unpacks it into image. UNREADABLE when the file cannot be opened or read or
// is larger than any archive; DAMAGED when it holds no container (or not one
// encrypted under this key). Every failure is logged here.
// A sealed file is always DAMAGED under a DES key.
PackedFileStatus read_packed_file(const char* path, const EncryptionKey* key, ByteBuffer& image);
// Reads a sealed archive (Sealed.h; after its common header: the image's
// length as 4 bytes little-endian, the header digest, the sealed container
// and its tag) and unpacks it into image. WRONG_KEY for another passphrase,
// DAMAGED for any change to the file or a file of another kind. It takes
// no more memory than a plain file.
PackedFileStatus read_sealed_file(const char* path, const PassphraseKey& key, ByteBuffer& image);

}  // namespace talvik
