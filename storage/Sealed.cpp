/*
 * Turns a passphrase into an encryption key with scrypt and uses it to encrypt and authenticate
 * data in place with ChaCha20-Poly1305. It also writes and checks the common header that tells a
 * reader how to derive the same key again. The passphrase is first hashed to a fixed-size secret;
 * scrypt then stretches that with a salt into a cipher key and a check value. A save reuses one
 * derived key with a fresh nonce for each header, while a reader derives from the header's salt
 * and compares the check before opening anything.
 */
#include "storage/Sealed.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/Log.h"

namespace talvik {

// The array has one more byte for the string's terminator, which is not written to files.
const char SEALED_MAGIC[SEALED_MAGIC_SIZE + 1] = "TVKSEAL";

namespace {

// These are stored in each header and must match exactly on reading, so changing one makes
// existing files DAMAGED.
constexpr uint8_t FORMAT_VERSION = 1;
constexpr uint8_t CIPHER_CHACHA20_POLY1305 = 1;
constexpr uint8_t KDF_SCRYPT = 1;
// Byte positions in the header. The kind follows the 7 magic bytes, and the three scrypt
// parameters take one byte each at 11, 12 and 13.
constexpr size_t OFFSET_KIND = 7, OFFSET_VERSION = 8, OFFSET_CIPHER = 9, OFFSET_KDF = 10, OFFSET_PARAMS = 11,
                 OFFSET_SALT = 14, OFFSET_NONCE = SEALED_NONCE_OFFSET, OFFSET_CHECK = 42;
static_assert(OFFSET_CHECK + SEALED_CHECK_SIZE == SEALED_HEADER_SIZE, "the header's fields fill it");

// scrypt needs 128 * r * N bytes: with log2_n 15 and r 8 that is 128 * 8 * 32768, or 32 MiB. Check
// the range of log2_n before calling, because a shift by 64 or more is undefined.
uint64_t kdf_memory(KdfParams params) { return uint64_t(128) * params.r * (uint64_t(1) << params.log2_n); }

// Writes 32 bytes at digest, also for callers that keep fewer of them.
bool sha256(const void* bytes, size_t size, uint8_t* digest) {
    unsigned length = 0;
    return EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

// The test stream: SHA-256 of the seed and a counter, block after block.
bool seeded_random(const char* seed, uint8_t* out, size_t size) {
    static bool warned = false;
    // Runs on across calls, so a salt and a nonce drawn one after the other differ, while a new
    // process with the same seed and the same calls repeats the sequence.
    static uint64_t counter = 0;
    if (!warned) {
        log_message(LOG_WARNING,
                    "TALVIK_TEST_SEALED_SEED is set: sealed files get nonces and salts from it "
                    "(for tests only)");
        warned = true;
    }
    size_t seed_size = strlen(seed);
    while (size > 0) {
        uint8_t block[64 + 8];
        // Only the first 64 bytes of the seed count. The counter follows directly behind them,
        // lowest byte first.
        size_t part = seed_size < 64 ? seed_size : 64;
        std::memcpy(block, seed, part);
        for (int i = 0; i < 8; ++i)
            block[part + size_t(i)] = uint8_t(counter >> (8 * i));
        ++counter;
        uint8_t digest[32];
        if (!sha256(block, part + 8, digest))
            return false;
        // The last digest is cut to fit: 40 bytes take one whole block and 8 bytes of the next,
        // and the rest of that one is dropped.
        size_t n = size < sizeof digest ? size : sizeof digest;
        std::memcpy(out, digest, n);
        out += n;
        size -= n;
    }
    return true;
}

// One AEAD pass; the length goes in parts that fit an int.
bool chacha_poly(bool encrypt, const SealedKey& derived, const uint8_t* nonce, const uint8_t* aad, size_t aad_size,
                 uint8_t* data, size_t size, uint8_t* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx)
        return false;
    int enc = encrypt ? 1 : 0;
    int n = 0;
    // The update without an output buffer feeds the additional data, which goes into the tag but
    // is not encrypted. It has to come before the data itself.
    bool ok = EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, derived.cipher_key, nonce, enc) == 1 &&
              EVP_CipherUpdate(ctx, nullptr, &n, aad, int(aad_size)) == 1;
    // With 2.5 GiB the parts are 1, 1 and 0.5 GiB. A stream cipher gives out as many bytes as it
    // takes in, so output can overwrite input and n must equal part.
    for (size_t done = 0; ok && done < size;) {
        size_t part = size - done < size_t(1) << 30 ? size - done : size_t(1) << 30;
        ok = EVP_CipherUpdate(ctx, data + done, &n, data + done, int(part)) == 1 && size_t(n) == part;
        done += part;
    }
    // When opening, the expected tag must be set before the final call, which does the comparison.
    // When sealing, the tag exists only after that call. A failed opening has already overwritten
    // data with unverified bytes, which the caller must discard.
    if (ok && !encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(SEALED_TAG_SIZE), tag) == 1;
    uint8_t rest[16];
    ok = ok && EVP_CipherFinal_ex(ctx, rest, &n) == 1;
    if (ok && encrypt)
        ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(SEALED_TAG_SIZE), tag) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

}  // namespace

bool kdf_params_acceptable(KdfParams params) {
    // Tested first, so that the shifts below stay in range and the products fit 64 bits.
    if (params.log2_n < 1 || params.log2_n > 24 || params.r < 1 || params.p < 1)
        return false;
    // Reading takes these parameters from a file, so memory and time are both bounded before
    // scrypt starts. Work is N * r * p: 2^15, 8 and 1 give 262144.
    uint64_t work = (uint64_t(1) << params.log2_n) * params.r * params.p;
    return kdf_memory(params) <= MAX_KDF_MEMORY && work <= MAX_KDF_WORK;
}

PassphraseKey key_from_passphrase(const void* text, size_t size) {
    PassphraseKey key;
    // Also clears has_save_key, so the first save derives a key of its own.
    std::memset(&key, 0, sizeof key);
    // A digest cannot fail short of a broken library; the key is then all
    // zero, and opens only what such a key sealed.
    if (!sha256(size > 0 ? text : "", size, key.secret))
        log_message(LOG_ERROR, "Could not hash the passphrase");
    return key;
}

bool derive_sealed_key(const PassphraseKey& key, const uint8_t* salt, KdfParams params, SealedKey& derived) {
    if (!kdf_params_acceptable(params)) {
        log_message(LOG_ERROR, "scrypt parameters 2^%u, %u, %u are beyond what is read", params.log2_n, params.r,
                    params.p);
        return false;
    }
    // Salt and parameters are stored before scrypt has succeeded. After a failure derived
    // therefore names a derivation it does not hold, and must not be used as a cached one.
    std::memcpy(derived.salt, salt, SEALED_SALT_SIZE);
    derived.params = params;
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    // OSSL_PARAM entries keep addresses, not values, so these locals must live until
    // EVP_KDF_derive returns.
    uint64_t n = uint64_t(1) << params.log2_n;
    uint32_t r = params.r, p = params.p;
    // OpenSSL's own ceiling is lower than some acceptable parameters need.
    uint64_t max_memory = MAX_KDF_MEMORY + (uint64_t(1) << 20);
    OSSL_PARAM settings[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<uint8_t*>(key.secret),
                                          PASSPHRASE_SECRET_SIZE),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, derived.salt, SEALED_SALT_SIZE),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &max_memory),
        OSSL_PARAM_construct_end(),
    };
    // One scrypt run yields both parts: the cipher key, then the check value that is stored in the
    // header. The check lets a reader recognise another passphrase without decrypting anything.
    uint8_t out[SEALED_CIPHER_KEY_SIZE + SEALED_CHECK_SIZE];
    bool ok = ctx && EVP_KDF_derive(ctx, out, sizeof out, settings) == 1;
    // Freed before the result is tested, so both outcomes pass here; null is accepted when the
    // fetch failed.
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    if (!ok) {
        log_message(LOG_ERROR, "scrypt failed (2^%u, %u, %u): out of memory?", params.log2_n, params.r, params.p);
        return false;
    }
    std::memcpy(derived.cipher_key, out, SEALED_CIPHER_KEY_SIZE);
    std::memcpy(derived.check, out + SEALED_CIPHER_KEY_SIZE, SEALED_CHECK_SIZE);
    // A plain memset of a buffer that is not read again could be optimised away, leaving the key
    // on the stack.
    OPENSSL_cleanse(out, sizeof out);
    return true;
}

bool passphrase_save_key(PassphraseKey& key, const SealedKey*& derived) {
    // scrypt is slow by design, so it runs once per passphrase key and later saves share its salt.
    // If a step fails the flag stays false and the next save tries again.
    if (!key.has_save_key) {
        uint8_t salt[SEALED_SALT_SIZE];
        if (!sealed_random(salt, sizeof salt) || !derive_sealed_key(key, salt, DEFAULT_KDF_PARAMS, key.save_key))
            return false;
        key.has_save_key = true;
    }
    // Points into key, so it is valid only while key exists and is not moved.
    derived = &key.save_key;
    return true;
}

bool start_crypto() {
    // Kept for the life of the process: the library then holds each one
    // ready, and a fetch later finds it without a new lookup.
    static EVP_MD* digest = nullptr;
    static EVP_CIPHER* cipher = nullptr;
    static EVP_KDF* kdf = nullptr;
    uint8_t byte = 0;
    // Each object is fetched only if it is not held yet, so a call after a failure picks up where
    // the last one stopped. The single random byte tests the random source.
    bool ok = OPENSSL_init_crypto(0, nullptr) == 1 &&
              (digest || (digest = EVP_MD_fetch(nullptr, "SHA2-256", nullptr))) &&
              (cipher || (cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr))) &&
              (kdf || (kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr))) && RAND_bytes(&byte, 1) == 1;
    if (!ok)
        log_message(LOG_ERROR,
                    "Could not start OpenSSL's libcrypto: out of memory, or it lacks SHA-256, "
                    "ChaCha20-Poly1305, scrypt or a random source");
    return ok;
}

bool sealed_random(uint8_t* out, size_t size) {
    const char* seed = getenv("TALVIK_TEST_SEALED_SEED");
    // An empty variable counts as unset.
    if (seed && *seed)
        return seeded_random(seed, out, size);
    if (RAND_bytes(out, int(size)) != 1) {
        log_message(LOG_ERROR, "No random bytes from the system");
        return false;
    }
    return true;
}

bool starts_sealed(const uint8_t* bytes, size_t size) {
    // The length is tested first, so shorter input is never read past its end. Only the magic is
    // compared, not the kind or version.
    return size >= SEALED_MAGIC_SIZE && std::memcmp(bytes, SEALED_MAGIC, SEALED_MAGIC_SIZE) == 0;
}

SealedStatus parse_sealed_header(const uint8_t* bytes, size_t size, SealedKind kind, SealedHeader& header) {
    if (size < SEALED_HEADER_SIZE || !starts_sealed(bytes, size) || bytes[OFFSET_KIND] != uint8_t(kind) ||
        bytes[OFFSET_VERSION] != FORMAT_VERSION || bytes[OFFSET_CIPHER] != CIPHER_CHACHA20_POLY1305 ||
        bytes[OFFSET_KDF] != KDF_SCRYPT)
        return SealedStatus::DAMAGED;
    // The header borrows from bytes, which must outlive it. Its fields are usable only after OK,
    // since a refusal over the parameters leaves it partly filled.
    header.bytes = bytes;
    header.kind = kind;
    header.params = {bytes[OFFSET_PARAMS], bytes[OFFSET_PARAMS + 1], bytes[OFFSET_PARAMS + 2]};
    if (!kdf_params_acceptable(header.params))
        return SealedStatus::DAMAGED;
    header.salt = bytes + OFFSET_SALT;
    header.nonce = bytes + OFFSET_NONCE;
    header.check = bytes + OFFSET_CHECK;
    return SealedStatus::OK;
}

bool write_sealed_header(uint8_t* out, SealedKind kind, const SealedKey& derived) {
    // Needs SEALED_HEADER_SIZE bytes at out. The nonce is drawn last and is the only step that can
    // fail, so the digest and the sealing must wait until this has returned true.
    std::memcpy(out, SEALED_MAGIC, SEALED_MAGIC_SIZE);
    out[OFFSET_KIND] = uint8_t(kind);
    out[OFFSET_VERSION] = FORMAT_VERSION;
    out[OFFSET_CIPHER] = CIPHER_CHACHA20_POLY1305;
    out[OFFSET_KDF] = KDF_SCRYPT;
    out[OFFSET_PARAMS] = derived.params.log2_n;
    out[OFFSET_PARAMS + 1] = derived.params.r;
    out[OFFSET_PARAMS + 2] = derived.params.p;
    std::memcpy(out + OFFSET_SALT, derived.salt, SEALED_SALT_SIZE);
    std::memcpy(out + OFFSET_CHECK, derived.check, SEALED_CHECK_SIZE);
    // A nonce never repeats under one key: random 96 bits for every file.
    return sealed_random(out + OFFSET_NONCE, SEALED_NONCE_SIZE);
}

SealedStatus derive_for_header(const PassphraseKey& key, const SealedHeader& header, SealedKey& derived) {
    // Compares salt and parameters but not the passphrase, so derived must not be shared between
    // keys. A zeroed one has log2_n 0, which no accepted header has, and so always leads to a
    // derivation.
    bool same = derived.params.log2_n == header.params.log2_n && derived.params.r == header.params.r &&
                derived.params.p == header.params.p && std::memcmp(derived.salt, header.salt, SEALED_SALT_SIZE) == 0;
    if (!same && !derive_sealed_key(key, header.salt, header.params, derived)) {
        // Without this the salt and parameters already stored would match on the next call, and a
        // key that was never derived would be taken as ready.
        forget_sealed_key(derived);
        return SealedStatus::DAMAGED;
    }
    // On WRONG_KEY derived is kept, so another file with the same salt is refused without running
    // scrypt again.
    return CRYPTO_memcmp(derived.check, header.check, SEALED_CHECK_SIZE) == 0 ? SealedStatus::OK
                                                                              : SealedStatus::WRONG_KEY;
}

bool write_header_digest(uint8_t* header, size_t clear_size) {
    uint8_t digest[32];
    if (!sha256(header, clear_size, digest))
        return false;
    // Only the first SEALED_DIGEST_SIZE bytes are kept, directly behind the bytes they cover. The
    // digest needs no key, so a damaged header is noticed before any derivation; proof that the
    // passphrase holder wrote it comes from the tag.
    std::memcpy(header + clear_size, digest, SEALED_DIGEST_SIZE);
    return true;
}

bool header_digest_matches(const uint8_t* header, size_t clear_size) {
    uint8_t digest[32];
    return sha256(header, clear_size, digest) && std::memcmp(header + clear_size, digest, SEALED_DIGEST_SIZE) == 0;
}

bool seal_in_place(const SealedKey& derived, const uint8_t* nonce, const uint8_t* aad, size_t aad_size, uint8_t* data,
                   size_t size, uint8_t* tag) {
    // Overwrites data with its encrypted form, at the same length, and writes the tag separately.
    if (chacha_poly(true, derived, nonce, aad, aad_size, data, size, tag))
        return true;
    log_message(LOG_ERROR, "Could not seal %zu bytes", size);
    return false;
}

bool open_in_place(const SealedKey& derived, const uint8_t* nonce, const uint8_t* aad, size_t aad_size, uint8_t* data,
                   size_t size, const uint8_t* tag) {
    uint8_t expected[SEALED_TAG_SIZE];
    // Setting the tag in OpenSSL takes a non-const pointer, so it gets a copy.
    std::memcpy(expected, tag, sizeof expected);
    return chacha_poly(false, derived, nonce, aad, aad_size, data, size, expected);
}

// The zeros left behind also stop derive_for_header from taking this as a cached derivation.
void forget_sealed_key(SealedKey& derived) { OPENSSL_cleanse(&derived, sizeof derived); }

}  // namespace talvik
