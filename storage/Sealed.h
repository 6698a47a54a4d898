// The sealed format of task archives and result files: keys from whole
// passphrases through scrypt, and ChaCha20-Poly1305 over the packed
// container with the header as associated data, so that a wrong passphrase
// and every changed byte are told from a good file.
//
// Header of every sealed file (SEALED_HEADER_SIZE bytes):
//   0  7  "TVKSEAL" (read as a packed container's length it is over 1 GiB)
//   7  1  kind: 'A' task archive, 'R' result file
//   8  1  format version, 1
//   9  1  cipher, 1: ChaCha20-Poly1305
//  10  1  derivation, 1: scrypt
//  11  3  scrypt's log2 N, r, p
//  14 16  salt
//  30 12  nonce
//  42  8  key check: derived with the key, so that a wrong passphrase is
//         told apart
// then the kind's own fields (PackedFile.h, ResultFile.h), the header
// digest (the first 8 bytes of the SHA-256 of all the header before it: damage
// to the clear part is told from a wrong passphrase), the packed container
// encrypted, and the 16-byte tag over the header and the container.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvik {

constexpr size_t PASSPHRASE_SECRET_SIZE = 32;
constexpr size_t SEALED_SALT_SIZE = 16;
constexpr size_t SEALED_NONCE_SIZE = 12;
constexpr size_t SEALED_CHECK_SIZE = 8;
constexpr size_t SEALED_CIPHER_KEY_SIZE = 32;
constexpr size_t SEALED_TAG_SIZE = 16;
constexpr size_t SEALED_HEADER_SIZE = 50;
constexpr size_t SEALED_DIGEST_SIZE = 8;
constexpr size_t SEALED_NONCE_OFFSET = 30;
constexpr size_t SEALED_MAGIC_SIZE = 7;
extern const char SEALED_MAGIC[SEALED_MAGIC_SIZE + 1];

enum class SealedKind : uint8_t { ARCHIVE = 'A', RESULT = 'R' };

struct KdfParams {
    uint8_t log2_n;
    uint8_t r;
    uint8_t p;
};
// 32 MiB and about 0.1 s on a current desktop, a few tenths on an old one.
constexpr KdfParams DEFAULT_KDF_PARAMS = {15, 8, 1};
// What a reader accepts from a file: room for later writers to grow, and no
// more memory or work than a damaged header can make it waste.
constexpr uint64_t MAX_KDF_MEMORY = uint64_t(256) << 20;
constexpr uint64_t MAX_KDF_WORK = uint64_t(1) << 22;  // N * r * p; the default is 2^18
bool kdf_params_acceptable(KdfParams params);

// A passphrase's derivation for one salt and set of parameters.
struct SealedKey {
    uint8_t salt[SEALED_SALT_SIZE];
    KdfParams params;
    uint8_t cipher_key[SEALED_CIPHER_KEY_SIZE];
    uint8_t check[SEALED_CHECK_SIZE];
};

// The record of the "Talvik.PassphraseKey" scripting type. The derivation
// needs a file's salt, so the key keeps what goes into it: the SHA-256 of
// every byte of the passphrase. Result files saved with the key share one
// salt, drawn and derived on the first save.
struct PassphraseKey {
    uint8_t secret[PASSPHRASE_SECRET_SIZE];
    bool has_save_key;
    SealedKey save_key;
};

// Starts libcrypto and fetches what the sealed formats use, once, before any
// script runs: OpenSSL 3 otherwise starts itself on first use, and a start
// that ran out of memory there would leave it broken for the rest of the
// run. False (logged) when it cannot start.
bool start_crypto();

PassphraseKey key_from_passphrase(const void* text, size_t size);
// scrypt(secret, salt, N, r, p) into the cipher key and the key check. False
// (logged) when the parameters are not acceptable or memory runs out.
bool derive_sealed_key(const PassphraseKey& key, const uint8_t* salt, KdfParams params, SealedKey& derived);
// The key that result files are saved with, derived on first use with a
// fresh salt and the default parameters.
bool passphrase_save_key(PassphraseKey& key, const SealedKey*& derived);

// Random bytes from the cryptographic source. For tests that compare bytes
// across machines, TALVIK_TEST_SEALED_SEED in the environment replaces them
// with a stream made from its text (logged as a warning: such files share
// their nonces).
bool sealed_random(uint8_t* out, size_t size);

// Whether the bytes begin with the sealed magic (any kind).
bool starts_sealed(const uint8_t* bytes, size_t size);

enum class SealedStatus { OK, DAMAGED, WRONG_KEY };

// The fields of a parsed header; the pointers borrow from the bytes.
struct SealedHeader {
    const uint8_t* bytes;  // the file's first byte
    SealedKind kind;
    KdfParams params;
    const uint8_t* salt;
    const uint8_t* nonce;
    const uint8_t* check;
};

// DAMAGED unless the bytes hold a whole header of this kind and version
// with known algorithms and acceptable parameters.
SealedStatus parse_sealed_header(const uint8_t* bytes, size_t size, SealedKind kind, SealedHeader& header);
// The header of a new file under the derived key, with a fresh nonce.
bool write_sealed_header(uint8_t* out, SealedKind kind, const SealedKey& derived);
// The digest of the clear_size bytes at header, written after them or
// compared with what follows them.
bool write_header_digest(uint8_t* header, size_t clear_size);
bool header_digest_matches(const uint8_t* header, size_t clear_size);
// The derivation for the header's salt and parameters into derived, unless
// derived already holds it (start from a zeroed one, which never does; a
// reader of many files made by one run derives once), then the key check:
// WRONG_KEY when it differs (the caller has checked the header's digest).
SealedStatus derive_for_header(const PassphraseKey& key, const SealedHeader& header, SealedKey& derived);

// ChaCha20-Poly1305 in place under the derived key and the nonce, with aad
// (the header) authenticated in the clear.
bool seal_in_place(const SealedKey& derived, const uint8_t* nonce, const uint8_t* aad, size_t aad_size, uint8_t* data,
                   size_t size, uint8_t* tag);
// False when the tag does not match (nothing of data may be used then).
bool open_in_place(const SealedKey& derived, const uint8_t* nonce, const uint8_t* aad, size_t aad_size, uint8_t* data,
                   size_t size, const uint8_t* tag);

void forget_sealed_key(SealedKey& derived);

}  // namespace talvik
