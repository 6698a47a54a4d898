/*
 * Packs password characters into key bits, 6 bits each, and tells which of those bits count.
 */
#include "storage/EncryptionKey.h"

#include <cstring>

#include "base/ContestConfig.h"

namespace talvik {

// A character outside the alphabet counts as 0, just like the alphabet's first character.
static int alphabet_value(char c) {
    for (int i = 0; i < PASSWORD_ALPHABET_SIZE; i++)
        if (PASSWORD_ALPHABET[i] == c)
            return i;
    return 0;
}

bool in_password_alphabet(char c) {
    return c != '\0' && std::memchr(PASSWORD_ALPHABET, c, PASSWORD_ALPHABET_SIZE) != nullptr;
}

unsigned counted_password_bits(int position) {
    unsigned mask = 0;
    for (int b = 0; b < 6; b++) {
        // Position 1 covers key bits 6 to 11; bit 7 is the lowest of its byte and drops out,
        // giving 0x2F.
        int pos = position * 6 + b;
        if (pos < 64 && pos % 8 != 7)
            mask |= 0x20u >> b;
    }
    return mask;
}

EncryptionKey key_from_password(const char* password) {
    // 12 characters of 6 bits fill 9 bytes; the key is the first 8.
    uint8_t bits[9] = {};
    size_t length = strnlen(password, PASSWORD_MAX_CHARS);
    for (size_t i = 0; i < length; i++) {
        unsigned value = unsigned(alphabet_value(password[i]));
        for (int b = 0; b < 6; b++) {
            // Character 1 starts at bit 6: its upper two bits end byte 0 and its lower four begin
            // byte 1.
            size_t pos = i * 6 + size_t(b);
            if (value & (0x20u >> b))
                bits[pos / 8] |= uint8_t(0x80u >> (pos % 8));
        }
    }
    EncryptionKey key;
    std::memcpy(key.bytes, bits, sizeof key.bytes);
    return key;
}

}  // namespace talvik
