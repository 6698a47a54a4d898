// The commands of talvik-pack; each returns the process exit status and
// prints one line to standard error on failure.
#pragma once

int pack_command(const char* dir, const char* out_path);
int list_command(const char* archive_path);
int extract_command(const char* archive_path, const char* dir);
