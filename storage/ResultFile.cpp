/*
 * Builds result files from answer data and reads them back, with a DES-encrypted form and a sealed
 * one. A save checks its arguments, compresses the data, encrypts or seals it, lays the whole file
 * out in one buffer and hands those bytes to every directory. Reading takes two steps: a parse
 * function finds the clear fields and the payload without a key, then the matching read function
 * decrypts a copy of the payload. Both forms end in the same inflating step. The parsed header
 * only borrows pointers, so the file's bytes must outlive both steps.
 */
#include "storage/ResultFile.h"

#include <zlib.h>

#include <cstring>

#include "base/ContestConfig.h"
#include "base/Filesystem.h"
#include "base/Log.h"
#include "base/NoThrow.h"
#include "storage/Sealed.h"

namespace talvik {

// sizeof counts the terminating zero, hence the + 1. The fields have no length prefix, so a year
// of another length would move the label away from offset 2 + 4 = 6, where the parser looks for
// it.
static_assert(sizeof(CONTEST_YEAR_TEXT) == RESULT_YEAR_LENGTH + 1, "the year is four characters");

namespace {

// What every result file refuses before anything is computed or written.
bool check_result_arguments(uint32_t data_size, const void* label, uint32_t label_size, size_t key_name_size) {
    // A header of another size could not be read back.
    if (key_name_size != RESULT_KEY_NAME_LENGTH) {
        log_message(LOG_ERROR, "Result key name must be exactly %d bytes, got %zu", int(RESULT_KEY_NAME_LENGTH),
                    key_name_size);
        return false;
    }
    if (data_size > MAX_RESULT_DATA_SIZE) {
        log_message(LOG_ERROR, "Result data of %u bytes exceeds the limit of %u bytes", data_size,
                    MAX_RESULT_DATA_SIZE);
        return false;
    }
    // The parser ends the label at the first zero byte. A label of a, zero, b would be read back
    // as a, and the payload would seem to start at b. The size test comes first so that no label
    // at all may be passed as null.
    if (label_size > 0 && std::memchr(label, 0, label_size)) {
        log_message(LOG_ERROR, "Result label holds a zero byte");
        return false;
    }
    return true;
}

// Key name, year text, label and its zero byte at out; returns the length.
uint32_t write_clear_fields(uint8_t* out, const char* key_name, const void* label, uint32_t label_size) {
    // The caller must have room for 2 + 4 + label_size + 1 bytes at out; a 5-byte label takes 12.
    uint32_t offset = 0;
    std::memcpy(out + offset, key_name, RESULT_KEY_NAME_LENGTH);
    offset += RESULT_KEY_NAME_LENGTH;
    std::memcpy(out + offset, CONTEST_YEAR_TEXT, RESULT_YEAR_LENGTH);
    offset += RESULT_YEAR_LENGTH;
    if (label_size > 0)
        std::memcpy(out + offset, label, label_size);
    offset += label_size;
    out[offset++] = 0;
    return offset;
}

// Writes the file's bytes under one free name into the directories; the
// name when at least one holds a complete copy (saved[i] for each), each
// one left out logged with its reason.
std::string write_result_files(const ByteBuffer& file, const char* const* directories, int directory_count,
                               const void* label, uint32_t label_size, bool* saved) {
    // The label is copied into a buffer only to get its CRC, which makes the file name depend on
    // the label and not on the data.
    ByteBuffer label_buffer;
    if (!label_buffer.assign(label, label_size))
        return "";
    std::string name, fallback;
    // Formatting and joining strings can throw when memory runs out, and run_nothrow turns that
    // into false. The CRC is padded to eight digits, so 0x1a2b appears as 00001a2b. The fallback
    // keeps a %d for a number, for when the plain name is not free.
    if (!run_nothrow("Could not save results", [&] {
            std::string base = format_string("Result_%s_%08x", CONTEST_YEAR_TEXT, label_buffer.crc32());
            name = base + ".tvk";
            fallback = base + "-%d.tvk";
        }))
        return "";
    std::string chosen;
    {
        // The set lives only in this block, so the chosen name has to be copied out of it before
        // the closing brace.
        WriteFileSet files(directories, directory_count, name.c_str(), fallback.c_str());
        // Asked before writing, so that the messages below can tell a save that opened no file
        // from one whose writes all failed.
        bool opened = files.any_open();
        files.write_all(file.data(), file.size());
        int complete = 0;
        for (int i = 0; i < files.slot_count(); ++i) {
            // One complete copy is enough for the save to count. Entries of saved are only ever
            // set to true here; the false ones come from clear_saved.
            if (files.slot_complete(i)) {
                complete++;
                if (saved)
                    saved[i] = true;
                continue;
            }
            const char* failure = files.slot_failure(i);
            log_message(LOG_WARNING, "Result file not saved in %s: %s", directories[i],
                        failure ? failure : "out of memory");
        }
        if (!opened)
            log_message(LOG_ERROR, "Could not open any result files for writing");
        else if (complete == 0)
            log_message(LOG_ERROR, "Could not write data to result files");
        else
            run_nothrow("Could not save results", [&] { chosen = files.chosen_name(); });
    }
    return chosen;
}

// Runs before the argument checks in both save functions, so an early return leaves every entry
// false and not with whatever the caller had there. A null saved ends the loop at once.
void clear_saved(bool* saved, int directory_count) {
    for (int i = 0; saved && i < directory_count; ++i)
        saved[i] = false;
}

// Leaves a packed container in payload: the unpacked length as 4 bytes little-endian, then a zlib
// stream. This is the layout unpack_result expects.
bool pack_result_data(const void* data, uint32_t data_size, ByteBuffer& payload) {
    if (!payload.assign(data, data_size) || payload.compress() < 0) {
        log_message(LOG_ERROR, "Could not pack result data");
        return false;
    }
    return true;
}

// Where the sealed container starts: after the common header, the clear
// fields of the label's length and the digest.
uint64_t sealed_clear_size(uint32_t label_size) {
    // The sum is made in 64 bits, so a label length near the 32-bit limit cannot wrap it to a
    // small size.
    return SEALED_HEADER_SIZE + RESULT_KEY_NAME_LENGTH + RESULT_YEAR_LENGTH + uint64_t(label_size) + 1;
}

}  // namespace

std::string save_result_file(const void* data, uint32_t data_size, const char* const* directories, int directory_count,
                             const void* label, uint32_t label_size, const EncryptionKey& key, const char* key_name,
                             size_t key_name_size, bool* saved) {
    clear_saved(saved, directory_count);
    if (!check_result_arguments(data_size, label, label_size, key_name_size))
        return "";
    ByteBuffer payload;
    if (!pack_result_data(data, data_size, payload))
        return "";
    // The whole container is encrypted, its length prefix included, and comes out in whole 8-byte
    // blocks. The parser relies on that when it refuses a payload size that is no multiple of 8.
    if (!payload.encrypt(key)) {
        log_message(LOG_ERROR, "Could not encrypt result data: the key is weak");
        return "";
    }

    // Added up in 64 bits and compared before narrowing, because the label and the payload
    // together can pass what a 32-bit buffer size holds.
    uint64_t total = RESULT_KEY_NAME_LENGTH + RESULT_YEAR_LENGTH + uint64_t(label_size) + 1 + payload.size();
    if (total > UINT32_MAX) {
        log_message(LOG_ERROR, "Result file of %llu bytes is too large", (unsigned long long)total);
        return "";
    }
    uint32_t buffer_size = uint32_t(total);
    ByteBuffer file(buffer_size);
    // A buffer that could not be allocated shows by its size, so this must come before the first
    // write through data().
    if (file.size() != buffer_size)
        return "";
    uint8_t* out = file.data();
    uint32_t offset = write_clear_fields(out, key_name, label, label_size);
    if (payload.size() > 0)
        std::memcpy(out + offset, payload.data(), payload.size());
    offset += payload.size();
    ASSERT(offset == buffer_size);
    return write_result_files(file, directories, directory_count, label, label_size, saved);
}

std::string save_sealed_result_file(const void* data, uint32_t data_size, const char* const* directories,
                                    int directory_count, const void* label, uint32_t label_size, PassphraseKey& key,
                                    const char* key_name, size_t key_name_size, bool* saved) {
    clear_saved(saved, directory_count);
    if (!check_result_arguments(data_size, label, label_size, key_name_size))
        return "";
    ByteBuffer payload;
    const SealedKey* derived = nullptr;
    // Packing goes first, so data that cannot be packed costs no key derivation. The derived
    // pointer leads into key itself, which must stay in place until the file is sealed.
    if (!pack_result_data(data, data_size, payload) || !passphrase_save_key(key, derived))
        return "";
    uint64_t clear = sealed_clear_size(label_size);
    uint64_t total = clear + SEALED_DIGEST_SIZE + payload.size() + SEALED_TAG_SIZE;
    if (total > UINT32_MAX) {
        log_message(LOG_ERROR, "Result file of %llu bytes is too large", (unsigned long long)total);
        return "";
    }
    ByteBuffer file(static_cast<uint32_t>(total));
    if (file.size() != total)
        return "";
    uint8_t* out = file.data();
    // The clear fields go behind the space for the common header, which is filled in further down.
    write_clear_fields(out + SEALED_HEADER_SIZE, key_name, label, label_size);
    // The tag also covers everything before the container: common header, clear fields and digest.
    // Changing only the key name or the label therefore makes the file fail to open.
    uint64_t aad_size = clear + SEALED_DIGEST_SIZE;
    uint8_t* container = out + aad_size;
    std::memcpy(container, payload.data(), payload.size());
    // The order matters. The header must be complete, nonce included, before the digest is taken
    // over it, and both must be in place before sealing, which authenticates them. The tag lands
    // right behind the container, in the last bytes counted in total.
    if (!write_sealed_header(out, SealedKind::RESULT, *derived) || !write_header_digest(out, size_t(clear)) ||
        !seal_in_place(*derived, out + SEALED_NONCE_OFFSET, out, size_t(aad_size), container, payload.size(),
                       container + payload.size()))
        return "";
    return write_result_files(file, directories, directory_count, label, label_size, saved);
}

// The key name, year and label at bytes; the payload is what follows the
// label's zero byte.
static bool parse_clear_fields(const uint8_t* bytes, uint32_t size, ResultFileHeader* header) {
    // A size of 6 or less leaves no byte for the label's terminator, and the subtraction below
    // would give zero or wrap.
    const uint32_t label_start = RESULT_KEY_NAME_LENGTH + RESULT_YEAR_LENGTH;
    if (size <= label_start)
        return false;
    // With the label abc the zero byte is at offset 9, so label_size is 3 and the payload starts
    // at 10; a 26-byte file then has 16 payload bytes. The payload may come out empty here, so
    // each caller checks its own minimum.
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(bytes + label_start, 0, size - label_start));
    if (!end)
        return false;
    header->key_name = bytes;
    header->year = bytes + RESULT_KEY_NAME_LENGTH;
    header->label = bytes + label_start;
    header->label_size = uint32_t(end - header->label);
    header->payload = end + 1;
    header->payload_size = uint32_t(bytes + size - header->payload);
    return true;
}

ResultReadStatus parse_result_header(const uint8_t* bytes, uint32_t size, ResultFileHeader* header) {
    if (size == 0)
        return ResultReadStatus::EMPTY;
    if (!parse_clear_fields(bytes, size, header))
        return ResultReadStatus::DAMAGED;
    // The smallest packed container (4 + 8 bytes) encrypts to 16 bytes.
    if (header->payload_size < 16 || header->payload_size % 8 != 0)
        return ResultReadStatus::DAMAGED;
    return ResultReadStatus::OK;
}

// Whether the bytes begin as a packed container: a sane declared length and
// a zlib header (deflate, no preset dictionary, check bits right). A wrong
// key turns them into noise that passes this about once in 8000 times.
static bool looks_packed(const ByteBuffer& buffer) {
    // Four bytes of length and two of zlib header are looked at below.
    if (buffer.size() < 6)
        return false;
    const uint8_t* p = buffer.data();
    // The common zlib header 0x78 0x9C passes: the low half of 0x78 is 8 for deflate, the high
    // half is 7, bit 0x20 of 0x9C is clear, and 120 * 256 + 156 = 30876 = 31 * 996.
    unsigned cmf = p[4], flg = p[5];
    return read_u32_le(p) <= MAX_RESULT_DATA_SIZE && (cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (flg & 0x20) == 0 &&
           (cmf * 256 + flg) % 31 == 0;
}

// Inflates a packed container of exactly the declared length.
static ResultReadStatus unpack_result(const ByteBuffer& payload, ByteBuffer& data) {
    // Needs at least 4 bytes of payload. The DES path has them from looks_packed, the sealed path
    // from the minimum size its header parser demands.
    uint32_t declared = read_u32_le(payload.data());
    if (declared > MAX_RESULT_DATA_SIZE)
        return ResultReadStatus::DAMAGED;
    // An empty payload declares 0 bytes; inflate it into a 1-byte block.
    ByteBuffer unpacked(declared > 0 ? declared : 1);
    // Goes in as the room available and comes out as the bytes written. A stream longer than the
    // block makes uncompress fail; a shorter one, say 90 bytes where 100 were declared, returns
    // Z_OK and is caught by the comparison with declared.
    uLongf produced = unpacked.size();
    if (unpacked.size() == 0 ||
        uncompress(unpacked.data(), &produced, payload.data() + 4, payload.size() - 4) != Z_OK || produced != declared)
        return ResultReadStatus::DAMAGED;
    // The caller's buffer is not touched until the whole stream has inflated to the declared
    // length.
    if (!data.assign(unpacked.data(), declared))
        return ResultReadStatus::DAMAGED;
    return ResultReadStatus::OK;
}

ResultReadStatus read_result_payload(const ResultFileHeader& header, const EncryptionKey& key, ByteBuffer& data) {
    ByteBuffer payload;
    // Decryption works in place, so it gets a copy and the file's bytes stay as they were.
    if (!payload.assign(header.payload, header.payload_size))
        return ResultReadStatus::DAMAGED;
    // Noise from a wrong key that happens to look packed goes on to unpack_result, so it is
    // reported as DAMAGED when it fails to inflate.
    if (!payload.decrypt(key) || !looks_packed(payload))
        return ResultReadStatus::WRONG_KEY;
    return unpack_result(payload, data);
}

ResultReadStatus parse_sealed_result_header(const uint8_t* bytes, uint32_t size, ResultFileHeader* header,
                                            SealedHeader* sealed) {
    if (size == 0)
        return ResultReadStatus::EMPTY;
    if (parse_sealed_header(bytes, size, SealedKind::RESULT, *sealed) != SealedStatus::OK)
        return ResultReadStatus::DAMAGED;
    // Parsed into a local first, so header is not written unless every check has passed. The
    // subtraction below cannot wrap, since parse_sealed_header has refused anything shorter than
    // the common header.
    ResultFileHeader clear;
    if (!parse_clear_fields(bytes + SEALED_HEADER_SIZE, size - uint32_t(SEALED_HEADER_SIZE), &clear))
        return ResultReadStatus::DAMAGED;
    uint32_t clear_size = uint32_t(clear.payload - bytes);
    // The digest, at least a packed container's 4 + 8 bytes, and the tag.
    if (size - clear_size < SEALED_DIGEST_SIZE + 12 + SEALED_TAG_SIZE || !header_digest_matches(bytes, clear_size))
        return ResultReadStatus::DAMAGED;
    *header = clear;
    // The clear field parser took the digest for the start of the payload; step over it, and leave
    // the tag out of the size.
    header->payload = bytes + clear_size + SEALED_DIGEST_SIZE;
    header->payload_size = size - clear_size - uint32_t(SEALED_DIGEST_SIZE + SEALED_TAG_SIZE);
    return ResultReadStatus::OK;
}

ResultReadStatus read_sealed_result_payload(const ResultFileHeader& header, const SealedHeader& sealed,
                                            const PassphraseKey& key, SealedKey& derived, ByteBuffer& data) {
    // Passing the same derived for several files saves a scrypt run whenever the next file has the
    // same salt and parameters.
    SealedStatus status = derive_for_header(key, sealed, derived);
    if (status != SealedStatus::OK)
        return status == SealedStatus::WRONG_KEY ? ResultReadStatus::WRONG_KEY : ResultReadStatus::DAMAGED;
    ByteBuffer payload;
    if (!payload.assign(header.payload, header.payload_size))
        return ResultReadStatus::DAMAGED;
    // Measured from the start of the file to the container, which is the range the save
    // authenticated. Both pointers must therefore come from one parse of the same bytes.
    size_t aad_size = size_t(header.payload - sealed.bytes);
    // The tag is read from the file's bytes, right behind the container. Nothing is inflated until
    // it has matched.
    if (!open_in_place(derived, sealed.nonce, sealed.bytes, aad_size, payload.data(), payload.size(),
                       header.payload + header.payload_size))
        return ResultReadStatus::DAMAGED;
    return unpack_result(payload, data);
}

}  // namespace talvik
