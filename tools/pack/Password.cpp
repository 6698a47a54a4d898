/*
 * Gets passwords and passphrases from a file, the environment or the terminal, loads the table of
 * key names and passwords, and draws new random secrets. Functions that can fail return false with
 * a message in error and leave printing it to the caller; only the file permission warning is
 * printed here. Both file readers go through read_line. Working copies are wiped with
 * forget_password, while the strings handed back are the caller's to wipe.
 */
#include "tools/pack/Password.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/ContestConfig.h"
#include "base/Filesystem.h"
#include "storage/EncryptionKey.h"
#include "base/Platform.h"

#include "storage/ResultFile.h"

namespace talvik {

namespace {

// One line without its end (LF or CRLF); false at the end of the file.
bool read_line(FILE* in, std::string& line) {
    line.clear();
    // An int, because EOF must stay distinct from the byte 0xFF.
    int c;
    while ((c = getc(in)) != EOF && c != '\n')
        line += char(c);
    // Strips each trailing CR, so a password can't end in one.
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    // A last line without a newline still counts: "ab" at the end of the file gives true here, and
    // the next call gives false.
    return c != EOF || !line.empty();
}

bool prompt_without_echo(bool confirm, bool passphrase, std::string& password, std::string& error) {
    const char* questions[] = {passphrase ? "Passphrase: " : "Password: ",
                               passphrase ? "Passphrase again: " : "Password again: "};
    std::string answers[2];
    AskResult result = platform_ask_hidden(questions, answers, confirm ? 2 : 1);
    bool ok = result == AskResult::ANSWERED;
    if (result == AskResult::NO_TERMINAL)
        error = std::string(passphrase ? "no passphrase" : "no password") +
                ": give --password-file FILE, set TALVIK_PASSWORD, or run on a terminal";
    else if (!ok)
        error = "could not read the password from the terminal";
    else if (confirm && answers[1] != answers[0]) {
        error = passphrase ? "the two passphrases differ" : "the two passwords differ";
        ok = false;
    }
    // The caller's string is assigned only on success, so a failed or mismatched prompt leaves it
    // as it was.
    if (ok)
        password = answers[0];
    forget_password(answers[0]);
    forget_password(answers[1]);
    return ok;
}

// Secrets in a file that others can read are no secrets.
void warn_if_readable_by_others(const char* path) {
    if (platform_readable_by_others(path))
        fprintf(stderr, "talvik-pack: warning: %s is readable by other users (chmod 600 %s)\n", path, path);
}

bool read_password_lines(FILE* in, const char* path, std::map<std::string, std::string>& passwords,
                         std::string& error) {
    warn_if_readable_by_others(path);
    std::string line;
    // Messages name the line, never its content: it holds a password.
    for (int number = 1; read_line(in, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        // The size is tested first, which keeps the index in range. With 2-byte names the shortest
        // line accepted has 4 bytes, such as "AB x", so an empty password is refused.
        if (line.size() < RESULT_KEY_NAME_LENGTH + 2 || line[RESULT_KEY_NAME_LENGTH] != ' ') {
            forget_password(line);
            error = std::string(path) + ":" + std::to_string(number) +
                    ": expected a 2-byte key name, one space and the password";
            return false;
        }
        std::string key_name = line.substr(0, RESULT_KEY_NAME_LENGTH);
        // Tested before the insertion, since operator[] below would silently replace the earlier
        // password.
        if (passwords.count(key_name)) {
            forget_password(line);
            error = std::string(path) + ":" + std::to_string(number) + ": key name " + key_name + " given twice";
            return false;
        }
        // Skips just one space; any further ones belong to the password, so "AB  x" gives " x".
        passwords[key_name] = line.substr(RESULT_KEY_NAME_LENGTH + 1);
        forget_password(line);
    }
    return true;
}

}  // namespace

void forget_password(std::string& password) {
    // OPENSSL_cleanse is used because a plain memset before clear() could be optimised away.
    if (!password.empty())
        OPENSSL_cleanse(&password[0], password.size());
    password.clear();
}

bool read_password(const char* password_file, bool confirm, std::string& password, std::string& error,
                   bool passphrase) {
    // A given file is final: if it can't be opened, the call fails and doesn't fall back to the
    // environment or the terminal. confirm matters only for the prompt.
    if (password_file) {
        // Paths are UTF-8: the platform layer opens them (wide on Windows).
        FILE* in = platform_fopen(password_file, "rb");
        if (!in) {
            error = std::string("cannot read password file ") + password_file + ": " + strerror(errno);
            return false;
        }
        read_line(in, password);
        fclose(in);
        warn_if_readable_by_others(password_file);
        return true;
    }
    const char* from_environment = getenv("TALVIK_PASSWORD");
    if (from_environment) {
        password = from_environment;
        return true;
    }
    return prompt_without_echo(confirm, passphrase, password, error);
}

bool read_password_table(const char* path, std::map<std::string, std::string>& passwords, std::string& error) {
    FILE* in = platform_fopen(path, "rb");
    if (!in) {
        error = std::string("cannot read passwords file ") + path + ": " + strerror(errno);
        return false;
    }
    // The reader has several early returns; opening and closing here means that none of them leaks
    // the file.
    bool ok = read_password_lines(in, path, passwords, error);
    fclose(in);
    return ok;
}

bool random_password(std::string& password, std::string& error) {
    password.clear();
    uint8_t random[PASSWORD_KEY_CHARS];
    if (RAND_bytes(random, sizeof random) != 1) {
        error = "no random bytes from the system";
        return false;
    }
    // The bits DES ignores stay zero, so that each password stands for one key.
    for (int i = 0; i < PASSWORD_KEY_CHARS; ++i)
        password += PASSWORD_ALPHABET[random[i] & counted_password_bits(i)];
    OPENSSL_cleanse(random, sizeof random);
    return true;
}

}  // namespace talvik

namespace talvik {

bool random_passphrase(std::string& passphrase, std::string& error) {
    static const char CONSONANTS[] = "bdfghjklmnprstvz";
    static const char VOWELS[] = "aiou";
    static_assert(sizeof CONSONANTS == 16 + 1 && sizeof VOWELS == 4 + 1, "4 and 2 bits a letter");
    passphrase.clear();
    // Rounded up to whole bytes: 108 bits take 14 bytes, and the last 4 bits go unused.
    uint8_t random[(PASSPHRASE_BITS + 7) / 8];
    if (RAND_bytes(random, sizeof random) != 1) {
        error = "no random bytes from the system";
        return false;
    }
    int bit = 0;
    // Takes the next count bits, highest first, and moves the shared position on. A first byte of
    // 0x27 (0010 0111) gives 2, "f", then 1, "i"; its last two bits start the next consonant.
    auto take = [&](int count) {
        unsigned value = 0;
        for (int i = 0; i < count; ++i, ++bit)
            value = value << 1 | ((random[bit / 8] >> (7 - bit % 8)) & 1u);
        return value;
    };
    for (int group = 0; group < PASSPHRASE_GROUPS; ++group) {
        if (group > 0)
            passphrase += '-';
        for (int syllable = 0; syllable < 3; ++syllable) {
            passphrase += CONSONANTS[take(4)];
            passphrase += VOWELS[take(2)];
        }
    }
    OPENSSL_cleanse(random, sizeof random);
    return true;
}

}  // namespace talvik
