#include "Password.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "ContestConfig.h"
#include "EncryptionKey.h"

#include "ResultFile.h"

namespace {

void strip_line_end(std::string& line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
}

bool prompt(int tty, const char* question, std::string& answer) {
    if (write(tty, question, strlen(question)) < 0)
        return false;
    answer.clear();
    char c;
    ssize_t n;
    while ((n = read(tty, &c, 1)) == 1 && c != '\n')
        answer += c;
    if (write(tty, "\n", 1) < 0)
        return false;
    strip_line_end(answer);
    return n == 1 || !answer.empty();
}

bool prompt_without_echo(bool confirm, std::string& password, std::string& error) {
    int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0) {
        error = "no password: give --password-file FILE, set TALVIK_PASSWORD, or run on a terminal";
        return false;
    }
    termios saved;
    bool is_terminal = tcgetattr(tty, &saved) == 0;
    if (is_terminal) {
        termios quiet = saved;
        quiet.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(tty, TCSANOW, &quiet);
    }
    std::string again;
    bool ok = prompt(tty, "Password: ", password) &&
              (!confirm || prompt(tty, "Password again: ", again));
    if (is_terminal)
        tcsetattr(tty, TCSANOW, &saved);
    close(tty);
    if (!ok)
        error = "could not read the password from the terminal";
    else if (confirm && again != password) {
        error = "the two passwords differ";
        ok = false;
    }
    forget_password(again);
    return ok;
}

// Secrets in a file that others can read are no secrets.
void warn_if_readable_by_others(const char* path) {
    struct stat st;
    if (stat(path, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)))
        fprintf(stderr, "talvik-pack: warning: %s is readable by other users (chmod 600 %s)\n", path, path);
}

}  // namespace

void forget_password(std::string& password) {
    if (!password.empty())
        OPENSSL_cleanse(&password[0], password.size());
    password.clear();
}

bool read_password(const char* password_file, bool confirm, std::string& password, std::string& error) {
    if (password_file) {
        std::ifstream in(password_file, std::ios::binary);
        if (!in) {
            error = std::string("cannot read password file ") + password_file + ": " + strerror(errno);
            return false;
        }
        std::getline(in, password);
        strip_line_end(password);
        warn_if_readable_by_others(password_file);
        return true;
    }
    const char* from_environment = getenv("TALVIK_PASSWORD");
    if (from_environment) {
        password = from_environment;
        return true;
    }
    return prompt_without_echo(confirm, password, error);
}

bool read_password_table(const char* path, std::map<std::string, std::string>& passwords, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("cannot read passwords file ") + path + ": " + strerror(errno);
        return false;
    }
    warn_if_readable_by_others(path);
    std::string line;
    // Messages name the line, never its content: it holds a password.
    for (int number = 1; std::getline(in, line); ++number) {
        strip_line_end(line);
        if (line.empty() || line[0] == '#')
            continue;
        if (line.size() < RESULT_KEY_NAME_LENGTH + 2 || line[RESULT_KEY_NAME_LENGTH] != ' ') {
            forget_password(line);
            error = std::string(path) + ":" + std::to_string(number) +
                    ": expected a 2-byte key name, one space and the password";
            return false;
        }
        std::string key_name = line.substr(0, RESULT_KEY_NAME_LENGTH);
        if (passwords.count(key_name)) {
            forget_password(line);
            error = std::string(path) + ":" + std::to_string(number) + ": key name " + key_name + " given twice";
            return false;
        }
        passwords[key_name] = line.substr(RESULT_KEY_NAME_LENGTH + 1);
        forget_password(line);
    }
    return true;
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
