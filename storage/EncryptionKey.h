// Keys of the contest's single-DES encryption, derived from passwords.
#pragma once

#include <cstdint>

namespace talvik {

// The 8 key bytes as derived, before any parity adjustment. Also the record
// of the "Talvik.EncryptionKey" scripting type.
struct EncryptionKey {
    uint8_t bytes[8];
};

// Characters past the 11th do not reach the 64 key bits, and the 11th reaches
// them only by its upper 4 bits.
constexpr int PASSWORD_MAX_CHARS = 12;
// The characters that reach the key.
constexpr int PASSWORD_KEY_CHARS = 11;

// The bits of the 6-bit value of the password's character at position (from
// 0) that change what DES does with the key: DES ignores the lowest bit of
// each key byte, and nothing past the 64th bit reaches the key. They add up
// to the 56 bits of a DES key.
unsigned counted_password_bits(int position);

// Packs the 6-bit alphabet values of the password's first characters (up to
// its first zero byte, at most 12), most significant bit first.
EncryptionKey key_from_password(const char* password);
// Whether the byte is one of the password alphabet's characters.
bool in_password_alphabet(char c);

}  // namespace talvik
