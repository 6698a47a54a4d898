// The commands of talvik-pack; each returns the process exit status and
// prints one line to standard error on failure.
#pragma once

#include <vector>

struct EncryptionKey;

// With a key the archive file is encrypted: packed, completed with zero bytes
// to whole DES blocks and encrypted, as the runtime mounts it.
int pack_command(const char* dir, const char* out_path, const EncryptionKey* key);
int list_command(const char* archive_path, const EncryptionKey* key);
int extract_command(const char* archive_path, const char* dir, const EncryptionKey* key);
// Prints one JSON object per result file and a summary line on standard error.
int results_command(const char* passwords_path, const std::vector<const char*>& paths);
