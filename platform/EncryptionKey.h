// Keys of the contest's single-DES encryption, derived from passwords.
#pragma once

#include <cstdint>

// The 8 key bytes as derived, before any parity adjustment. Also the record
// of the "Talvik.EncryptionKey" scripting type.
struct EncryptionKey {
    uint8_t bytes[8];
};

// Characters past the 11th do not reach the 64 key bits, and the 11th counts
// only by its upper 4 bits.
constexpr int PASSWORD_MAX_CHARS = 12;

// Packs the 6-bit alphabet values of the password's first characters (up to
// its first zero byte, at most 12), most significant bit first.
EncryptionKey key_from_password(const char* password);
// Whether the byte is one of the password alphabet's characters.
bool in_password_alphabet(char c);
