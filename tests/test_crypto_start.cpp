// libcrypto's memory running out after the runtime's start: OpenSSL 3
// starts itself (its locks, its providers, its random generator) on first
// use, and a start that ran out of memory leaves it broken, or a null lock
// behind, for the rest of the process. Started with the runtime, a shortage
// later fails only the call that meets it. The hooks below are set before
// anything in this program calls libcrypto.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <string>

#include "storage/ResultFile.h"
#include "storage/Sealed.h"
#include "tests/support/FailingCryptoMemory.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

// A sealed save; whether it wrote a result that reads back.
bool save_and_read_back(PassphraseKey& key, const std::string& dir, const std::string& label) {
    const char* dirs[] = {dir.c_str()};
    const std::string data = "answers: 7, 7";
    std::string name = save_sealed_result_file(data.data(), uint32_t(data.size()), dirs, 1, label.data(),
                                               uint32_t(label.size()), key, "SR", 2);
    if (name.empty())
        return false;
    std::string bytes = read_file(dir + PATH_SEPARATOR + name);
    ResultFileHeader header;
    SealedHeader sealed;
    if (parse_sealed_result_header(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), &header,
                                   &sealed) != ResultReadStatus::OK)
        return false;
    SealedKey derived = {};
    ByteBuffer out;
    return read_sealed_result_payload(header, sealed, key, derived, out) == ResultReadStatus::OK &&
           std::string(reinterpret_cast<const char*>(out.data()), out.size()) == data;
}

TEST(CryptoStart, AShortageAfterTheStartFailsOnlyTheCallThatMeetsIt) {
    ensure_test_log();
    ASSERT_TRUE(CRYPTO_MEMORY_HOOKED);
    ASSERT_TRUE(start_crypto());
    TempDir dir;
    g_crypto_memory_fails = true;
    capture_log([&] {
        PassphraseKey short_key = key_from_passphrase("a passphrase of the day", 23);
        EXPECT_FALSE(save_and_read_back(short_key, dir.path(), "while short"));
    });
    g_crypto_memory_fails = false;
    PassphraseKey key = key_from_passphrase("a passphrase of the day", 23);
    // A small derivation, which the save keeps, instead of the default one.
    uint8_t salt[SEALED_SALT_SIZE] = {5};
    ASSERT_TRUE(derive_sealed_key(key, salt, KdfParams{4, 1, 1}, key.save_key));
    key.has_save_key = true;
    EXPECT_TRUE(save_and_read_back(key, dir.path(), "afterwards"));
    EXPECT_TRUE(save_and_read_back(key, dir.path(), "and again"));
}

}  // namespace
