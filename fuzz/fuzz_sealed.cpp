// The readers of the sealed format as the runtime and talvik-pack take
// them: a sealed task archive read from disk, opened in the block it is
// unpacked into and chained, and a sealed result file. The input starts
// with a mode byte; the rest is the file itself (mode 0 an archive, 1 a
// result file), or an archive image (2) or result data (3) that is sealed
// first under the fuzz key, so that the layers behind the tag are reached.
// Files whose derivation would cost more than a cheap one are skipped: the
// bounds of what a reader derives are tested apart.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ByteBuffer.h"
#include "fuzz/ChainedTask.h"
#include "fuzz/FuzzSupport.h"
#include "storage/EncryptedArchive.h"
#include "storage/ResultFile.h"
#include "storage/Sealed.h"
#include "storage/VFS.h"

using namespace talvik;

namespace {

const PassphraseKey& fuzz_key() {
    static const PassphraseKey key = key_from_passphrase("fuzz passphrase", 15);
    return key;
}

const SealedKey& fuzz_derived() {
    static SealedKey derived;
    static bool made = false;
    if (!made) {
        uint8_t salt[SEALED_SALT_SIZE] = {1, 2, 3};
        if (!derive_sealed_key(fuzz_key(), salt, {4, 1, 1}, derived))
            abort();
        made = true;
    }
    return derived;
}

// At most 2^10 of scrypt's work, a millisecond or so.
bool cheap(const uint8_t* bytes, size_t size) {
    if (size < SEALED_HEADER_SIZE)
        return true;
    uint64_t work = (uint64_t(1) << (bytes[11] & 63)) * bytes[12] * bytes[13];
    return work <= 1024;
}

void read_archive(const ByteBuffer& file) {
    if (!cheap(file.data(), file.size()))
        return;
    chain_and_read_task(file.data(), file.size(),
                        [](VFS& base, const char* path) { return chain_sealed_archive(base, path, fuzz_key()); });
}

void read_result(const ByteBuffer& file) {
    if (!cheap(file.data(), file.size()))
        return;
    ResultFileHeader header;
    SealedHeader sealed;
    if (parse_sealed_result_header(file.data(), file.size(), &header, &sealed) != ResultReadStatus::OK)
        return;
    SealedKey derived = {};
    ByteBuffer data;
    read_sealed_result_payload(header, sealed, fuzz_key(), derived, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    FuzzInput in(data, size);
    unsigned mode = in.pick(4);
    ByteBuffer file;
    file.assign(in.rest(), uint32_t(in.rest_size()));
    if (mode == 0) {
        read_archive(file);
    } else if (mode == 1) {
        read_result(file);
    } else if (mode == 2) {
        if (file.size() > 0 && seal_archive_image(file, fuzz_derived()))
            read_archive(file);
    } else {
        PassphraseKey key = fuzz_key();
        key.save_key = fuzz_derived();
        key.has_save_key = true;
        ScratchDir& scratch = ScratchDir::get();
        const char* dirs[] = {scratch.path().c_str()};
        std::string name = save_sealed_result_file(file.data(), file.size(), dirs, 1, "label", 5, key, "FZ", 2);
        if (name.empty())
            return 0;
        ByteBuffer saved;
        if (!saved.read_file(scratch.file(name).c_str()))
            abort();
        scratch.clear();
        ResultFileHeader header;
        SealedHeader sealed;
        SealedKey derived = {};
        ByteBuffer back;
        // What was saved reads back whole.
        if (parse_sealed_result_header(saved.data(), saved.size(), &header, &sealed) != ResultReadStatus::OK ||
            read_sealed_result_payload(header, sealed, fuzz_key(), derived, back) != ResultReadStatus::OK ||
            back.size() != file.size())
            abort();
    }
    return 0;
}
