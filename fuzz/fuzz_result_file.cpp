// The result-file reader of talvik-pack on arbitrary bytes with one key:
// once as a whole file, and once as the plaintext of a payload behind a
// valid header, so that the unpacking behind the decryption is reached too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/ByteBuffer.h"
#include "storage/EncryptionKey.h"
#include "storage/ResultFile.h"

using namespace talvik;

namespace {

void read(const uint8_t* bytes, uint32_t size, const EncryptionKey& key) {
    ResultFileHeader header;
    if (parse_result_header(bytes, size, &header) != ResultReadStatus::OK)
        return;
    ByteBuffer data;
    read_result_payload(header, key, data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    static const EncryptionKey key = key_from_password("FuzzKey123x");
    read(data, uint32_t(size), key);

    ByteBuffer payload;
    payload.assign(data, uint32_t(size));
    if (!payload.encrypt(key))
        return 0;
    const char header[] = "AB2015label";
    ByteBuffer file(uint32_t(sizeof header) + payload.size());
    std::memcpy(file.data(), header, sizeof header);
    if (payload.size() > 0)
        std::memcpy(file.data() + sizeof header, payload.data(), payload.size());
    read(file.data(), file.size(), key);
    return 0;
}
