// The commands of talvik-pack; each returns the process exit status and
// prints one line to standard error on failure.
#pragma once

#include <vector>

namespace talvik {

struct EncryptionKey;
struct PassphraseKey;

// The key an archive is (to be) encrypted with: a password's DES key, a
// passphrase key for a sealed archive, or neither for a plain one.
struct ArchiveKey {
    const EncryptionKey* des = nullptr;
    const PassphraseKey* passphrase = nullptr;
};

// The runtime's loader messages go to standard error, so that standard
// output holds only a command's own output.
void use_standard_error_for_log();

// With a DES key the archive file is encrypted: packed, completed with zero
// bytes to whole DES blocks and encrypted, as the runtime mounts it; with a
// passphrase key it is sealed under a fresh salt and nonce. Hidden files and
// folders (names starting with ".") are left out unless include_hidden.
int pack_command(const char* dir, const char* out_path, ArchiveKey key, bool include_hidden);
int list_command(const char* archive_path, ArchiveKey key);
// Writes the copy of each name that the runtime serves (the first) and warns
// about the others; refuses an archive whose names cannot all be written.
int extract_command(const char* archive_path, const char* dir, ArchiveKey key);
// Whether the file at path begins as a sealed archive.
bool is_sealed_archive(const char* path);
// Prints one JSON object per result file and a summary line on standard error.
int results_command(const char* passwords_path, const std::vector<const char*>& paths);

}  // namespace talvik
