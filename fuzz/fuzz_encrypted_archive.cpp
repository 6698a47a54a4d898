// The whole chain of an encrypted task archive as the script method takes
// it: a password's key, the file read from disk, DES, the packed container,
// the archive image, and the lookups through the chain until it is popped.
// The input starts with a mode byte and the password (ended by a zero
// byte); the rest is the file itself (mode 0), or an archive image (1) or a
// packed container (2) that is encrypted first, so that the layers behind
// the decryption are reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ByteBuffer.h"
#include "storage/EncryptedArchive.h"
#include "storage/EncryptionKey.h"
#include "fuzz/ChainedTask.h"
#include "fuzz/FuzzSupport.h"
#include "storage/VFS.h"

using namespace talvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    FuzzInput in(data, size);
    unsigned mode = in.pick(3);
    EncryptionKey key = key_from_password(in.text(PASSWORD_MAX_CHARS).c_str());
    ByteBuffer file;
    file.assign(in.rest(), uint32_t(in.rest_size()));
    if (mode == 1 && !encrypt_archive_image(file, key))
        return 0;
    if (mode == 2 && !file.encrypt(key))
        return 0;

    chain_and_read_task(file.data(), file.size(),
                        [&](VFS& base, const char* path) { return chain_encrypted_archive(base, path, key); });
    return 0;
}
