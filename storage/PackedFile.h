// Archive files on disk: a packed container, encrypted or not, read and
// unpacked into its archive image.
#pragma once

#include <cstdint>

namespace talvik {

class ByteBuffer;
struct EncryptionKey;

enum class PackedFileStatus { OK, UNREADABLE, DAMAGED };

// The largest file that can hold the container of a MAX_UNPACKED_SIZE image:
// the prefix and compressBound of the limit, completed to whole DES blocks
// when encrypted. Larger files are refused before they are read.
uint64_t max_packed_file_size(bool encrypted);

// Reads the file at path (decrypting it with the key when one is given) and
// unpacks it into image. UNREADABLE when the file cannot be opened or read or
// is larger than any archive; DAMAGED when it holds no container (or not one
// encrypted under this key). Every failure is logged here.
PackedFileStatus read_packed_file(const char* path, const EncryptionKey* key, ByteBuffer& image);

}  // namespace talvik
