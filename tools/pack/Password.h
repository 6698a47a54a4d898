// Where talvik-pack gets passwords from. Never the command line, which every
// user of the machine can read: a file, the environment, or the terminal.
#pragma once

#include <map>
#include <string>

namespace talvik {

// The first line of password_file when one is given, else TALVIK_PASSWORD,
// else a prompt on the terminal without echo (asked twice when confirm),
// for a "Password" or, with passphrase, a "Passphrase".
bool read_password(const char* password_file, bool confirm, std::string& password, std::string& error,
                   bool passphrase = false);

// Lines "KEYNAME PASSWORD": a 2-byte key name, one space, the password to the
// end of the line. Blank lines and lines starting with '#' are skipped.
bool read_password_table(const char* path, std::map<std::string, std::string>& passwords, std::string& error);

// A password of PASSWORD_KEY_CHARS alphabet characters whose counted bits
// come from the system's cryptographic random source, the others zero.
bool random_password(std::string& password, std::string& error);

// A passphrase of PASSPHRASE_GROUPS groups of three syllables, each a
// consonant of 16 and a vowel of 4 (6 bits) from the cryptographic random
// source, joined by "-": 108 bits, such as "bodiku-..." read out and typed
// as it stands.
constexpr int PASSPHRASE_GROUPS = 6;
constexpr int PASSPHRASE_BITS = PASSPHRASE_GROUPS * 3 * 6;
bool random_passphrase(std::string& passphrase, std::string& error);

// Overwrites a password's bytes before the string goes.
void forget_password(std::string& password);

}  // namespace talvik
