// talvik-pack results: reads result files of both kinds back. The header is
// in the clear; the payload is decrypted with the password (DES) or opened
// with the passphrase (sealed) of the file's key name.
#include <jansson.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/ByteBuffer.h"
#include "storage/EncryptionKey.h"
#include "tools/pack/PackCommands.h"
#include "tools/pack/Password.h"
#include "storage/ResultFile.h"
#include "storage/Sealed.h"

namespace talvik {

namespace {

std::string base64(const uint8_t* bytes, size_t size) {
    std::string text(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), bytes, int(size));
    text.resize(size_t(n));
    return text;
}

// Bytes as a text member when they are UTF-8, else as NAME_base64.
void set_bytes(json_t* object, const std::string& name, const uint8_t* bytes, size_t size) {
    // An empty buffer has no block, which jansson would refuse.
    json_t* text = size > 0 ? json_stringn(reinterpret_cast<const char*>(bytes), size) : json_string("");
    if (text)
        json_object_set_new(object, name.c_str(), text);
    else
        json_object_set_new(object, (name + "_base64").c_str(), json_string(base64(bytes, size).c_str()));
}

void print_object(json_t* object) {
    char* text = json_dumps(object, JSON_COMPACT | JSON_PRESERVE_ORDER);
    if (text)
        puts(text);
    free(text);
    json_decref(object);
}

void set_header(json_t* object, const ResultFileHeader& header) {
    set_bytes(object, "key_name", header.key_name, RESULT_KEY_NAME_LENGTH);
    set_bytes(object, "year", header.year, RESULT_YEAR_LENGTH);
    set_bytes(object, "label", header.label, header.label_size);
}

std::string status_reason(ResultReadStatus status) {
    return status == ResultReadStatus::EMPTY       ? "empty file (interrupted save)"
           : status == ResultReadStatus::WRONG_KEY ? "wrong password"
           : status == ResultReadStatus::DAMAGED   ? "damaged file"
                                                   : "";
}

// The passphrase keys of the passwords file, each with the derivation of
// the last salt it met: the files one run saved share their salt.
struct SealedKeys {
    std::map<std::string, PassphraseKey> keys;
    std::map<std::string, SealedKey> derived;
    ~SealedKeys() {
        for (auto& entry : keys)
            OPENSSL_cleanse(&entry.second, sizeof entry.second);
        for (auto& entry : derived)
            forget_sealed_key(entry.second);
    }
};

std::string read_sealed(const ByteBuffer& file, const std::map<std::string, std::string>& passwords,
                        SealedKeys& sealed_keys, json_t* object) {
    ResultFileHeader header;
    SealedHeader sealed;
    ResultReadStatus status = parse_sealed_result_header(file.data(), file.size(), &header, &sealed);
    if (status != ResultReadStatus::OK)
        return status_reason(status);
    set_header(object, header);
    std::string key_name(reinterpret_cast<const char*>(header.key_name), RESULT_KEY_NAME_LENGTH);
    auto found = passwords.find(key_name);
    if (found == passwords.end())
        return "unknown key name";
    if (!sealed_keys.keys.count(key_name)) {
        sealed_keys.keys[key_name] = key_from_passphrase(found->second.data(), found->second.size());
        sealed_keys.derived[key_name] = SealedKey{};
    }
    ByteBuffer data;
    status =
        read_sealed_result_payload(header, sealed, sealed_keys.keys[key_name], sealed_keys.derived[key_name], data);
    if (status != ResultReadStatus::OK)
        return status_reason(status);
    set_bytes(object, "data", data.data(), data.size());
    return "";
}

// Fills the object for one file; returns the failure reason, or "" when read.
std::string read_one(const char* path, const std::map<std::string, std::string>& passwords, SealedKeys& sealed_keys,
                     json_t* object) {
    ByteBuffer file;
    if (!file.read_file(path))
        return "cannot read file";
    // The kind is told by the first bytes: a DES file starts with its key
    // name and the year's digits, never with the sealed magic.
    bool sealed = starts_sealed(file.data(), file.size());
    json_object_set_new(object, "format", json_string(sealed ? "sealed" : "des"));
    if (sealed)
        return read_sealed(file, passwords, sealed_keys, object);
    ResultFileHeader header;
    ResultReadStatus header_status = parse_result_header(file.data(), file.size(), &header);
    if (header_status != ResultReadStatus::OK)
        return status_reason(header_status);
    set_header(object, header);
    auto found = passwords.find(std::string(reinterpret_cast<const char*>(header.key_name), RESULT_KEY_NAME_LENGTH));
    if (found == passwords.end())
        return "unknown key name";
    EncryptionKey key = key_from_password(found->second.c_str());
    ByteBuffer data;
    ResultReadStatus status = read_result_payload(header, key, data);
    OPENSSL_cleanse(&key, sizeof key);
    if (status != ResultReadStatus::OK)
        return status_reason(status);
    set_bytes(object, "data", data.data(), data.size());
    return "";
}

}  // namespace

int results_command(const char* passwords_path, const std::vector<const char*>& paths) {
    std::map<std::string, std::string> passwords;
    std::string error;
    if (!read_password_table(passwords_path, passwords, error)) {
        fprintf(stderr, "talvik-pack: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> failures;
    SealedKeys sealed_keys;
    for (const char* path : paths) {
        json_t* object = json_object();
        set_bytes(object, "file", reinterpret_cast<const uint8_t*>(path), strlen(path));
        std::string reason = read_one(path, passwords, sealed_keys, object);
        if (!reason.empty()) {
            json_object_set_new(object, "error", json_string(reason.c_str()));
            failures.push_back(std::string(path) + ": " + reason);
        }
        print_object(object);
    }
    for (auto& entry : passwords)
        forget_password(entry.second);
    fflush(stdout);
    for (const std::string& failure : failures)
        fprintf(stderr, "talvik-pack: %s\n", failure.c_str());
    fprintf(stderr, "talvik-pack: %zu result file(s) read, %zu failed\n", paths.size() - failures.size(),
            failures.size());
    return failures.empty() ? 0 : 1;
}

}  // namespace talvik
