// ByteBuffer::encrypt and ByteBuffer::decrypt: single DES in CBC mode under
// FIXED_IV. OpenSSL 3 deprecates its low-level DES calls but keeps them; the
// file format depends on this exact cipher.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

#include "base/ByteBuffer.h"
#include "base/ContestConfig.h"
#include "storage/EncryptionKey.h"
#include "base/Log.h"

namespace talvik {

static bool des_cbc(ByteBuffer& buffer, const EncryptionKey& key, int direction) {
    DES_cblock key_block;
    std::memcpy(key_block, key.bytes, sizeof key_block);
    DES_set_odd_parity(&key_block);
    DES_key_schedule schedule;
    int code = DES_set_key_checked(&key_block, &schedule);
    OPENSSL_cleanse(key_block, sizeof key_block);
    if (code != 0) {
        OPENSSL_cleanse(&schedule, sizeof schedule);
        log_message(LOG_TRACE, "set_key_checked failed: code %d", code);
        return false;
    }
    uint32_t size = buffer.size();
    // Encryption completes a final partial block with zero bytes.
    uint32_t padded = (size + 7u) & ~7u;
    if (padded < size) {
        OPENSSL_cleanse(&schedule, sizeof schedule);
        log_message(LOG_ERROR, "DES: buffer of %u bytes is too large", size);
        return false;
    }
    if (padded > 0) {
        ByteBuffer output(padded);
        bool done = output.size() == padded;
        if (done) {
            DES_cblock iv;
            std::memcpy(iv, FIXED_IV, sizeof iv);
            DES_ncbc_encrypt(buffer.data(), output.data(), long(size), &schedule, &iv, direction);
            done = buffer.assign(output.data(), padded);
        }
        if (!done) {
            OPENSSL_cleanse(&schedule, sizeof schedule);
            return false;
        }
    }
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return true;
}

bool ByteBuffer::encrypt(const EncryptionKey& key) { return des_cbc(*this, key, DES_ENCRYPT); }

bool ByteBuffer::decrypt(const EncryptionKey& key) {
    // Encrypted data is always whole blocks; anything else is damaged.
    if (size() % 8 != 0) {
        log_message(LOG_ERROR, "Could not decrypt %u bytes: not a whole number of 8-byte blocks", size());
        return false;
    }
    return des_cbc(*this, key, DES_DECRYPT);
}

}  // namespace talvik
