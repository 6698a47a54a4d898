// The commands of talvik-pack; each returns the process exit status and
// prints one line to standard error on failure.
#pragma once

#include <vector>

namespace talvik {

struct EncryptionKey;

// The runtime's loader messages go to standard error, so that standard
// output holds only a command's own output.
void use_standard_error_for_log();

// With a key the archive file is encrypted: packed, completed with zero bytes
// to whole DES blocks and encrypted, as the runtime mounts it. Hidden files
// and folders (names starting with ".") are left out unless include_hidden.
int pack_command(const char* dir, const char* out_path, const EncryptionKey* key, bool include_hidden);
int list_command(const char* archive_path, const EncryptionKey* key);
// Writes the copy of each name that the runtime serves (the first) and warns
// about the others; refuses an archive whose names cannot all be written.
int extract_command(const char* archive_path, const char* dir, const EncryptionKey* key);
// Prints one JSON object per result file and a summary line on standard error.
int results_command(const char* passwords_path, const std::vector<const char*>& paths);

}  // namespace talvik
