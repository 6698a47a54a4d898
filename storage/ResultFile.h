// Result files: a contestant's answers, packed and DES-encrypted behind a
// header in the clear (key name, year text, label, zero byte), written under
// one free name into several directories at once. A sealed result file
// (Sealed.h) has the common sealed header, the same clear fields, the header
// digest, then the sealed container and its tag: every byte authenticated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ByteBuffer.h"
#include "storage/EncryptionKey.h"
#include "storage/Sealed.h"

namespace talvik {

constexpr int MAX_RESULT_DIRECTORIES = 10;
constexpr size_t RESULT_KEY_NAME_LENGTH = 2;
constexpr size_t RESULT_YEAR_LENGTH = 4;  // CONTEST_YEAR_TEXT
// The most data a result may hold: what a reader unpacks, so that every
// saved result can be read back.
constexpr uint32_t MAX_RESULT_DATA_SIZE = MAX_UNPACKED_SIZE;

// Returns the chosen file name when at least one directory holds a
// complete copy, else an empty string (no name is empty) after logging why,
// also when memory runs out; saved[i] (directory_count entries, when given)
// tells whether directory i holds one. Each directory left out is logged as
// a warning with its reason and keeps no file of the save. The data may hold up to MAX_RESULT_DATA_SIZE bytes; the label may
// not hold a zero byte, which ends it for a reader.
std::string save_result_file(const void* data, uint32_t data_size, const char* const* directories, int directory_count,
                             const void* label, uint32_t label_size, const EncryptionKey& key, const char* key_name,
                             size_t key_name_size, bool* saved = nullptr);

// The same as a sealed file under the passphrase key (whose save key it
// derives on its first save).
std::string save_sealed_result_file(const void* data, uint32_t data_size, const char* const* directories,
                                    int directory_count, const void* label, uint32_t label_size, PassphraseKey& key,
                                    const char* key_name, size_t key_name_size, bool* saved = nullptr);

// The parts of a result file that are readable without the key; the
// pointers borrow from the file's bytes.
struct ResultFileHeader {
    const uint8_t* key_name;  // RESULT_KEY_NAME_LENGTH bytes
    const uint8_t* year;      // RESULT_YEAR_LENGTH bytes
    const uint8_t* label;
    uint32_t label_size;
    const uint8_t* payload;
    uint32_t payload_size;
};

enum class ResultReadStatus { OK, EMPTY, DAMAGED, WRONG_KEY };

// EMPTY for no bytes at all (a save that was interrupted before its data
// arrived), DAMAGED when the bytes cannot be a result file.
ResultReadStatus parse_result_header(const uint8_t* bytes, uint32_t size, ResultFileHeader* header);
// Decrypts and unpacks the payload into data. WRONG_KEY when the decrypted
// bytes do not even start like a packed container (or the key is weak),
// DAMAGED when they do but do not unpack to exactly the declared length.
ResultReadStatus read_result_payload(const ResultFileHeader& header, const EncryptionKey& key, ByteBuffer& data);

}  // namespace talvik

namespace talvik {

// A sealed result file's clear fields (payload: the sealed container, its
// tag after it) and its common header. EMPTY for no bytes, DAMAGED for a
// header that is not whole or whose digest does not match.
ResultReadStatus parse_sealed_result_header(const uint8_t* bytes, uint32_t size, ResultFileHeader* header,
                                            SealedHeader* sealed);
// Derives (reusing derived when it holds this salt's derivation already),
// opens and unpacks the payload. WRONG_KEY when the key check differs,
// DAMAGED for anything else that fails.
ResultReadStatus read_sealed_result_payload(const ResultFileHeader& header, const SealedHeader& sealed,
                                            const PassphraseKey& key, SealedKey& derived, ByteBuffer& data);

}  // namespace talvik
