// The operating-system services the host calls directly, as a small layer
// so that callers stay portable. This build implements them for Linux.
#pragma once

#include <cstddef>
#include <cstdio>

constexpr int INVALID_FILE_HANDLE = -1;

enum class CreateResult { CREATED, NAME_TAKEN, FAILED };

FILE* platform_fopen(const char* path, const char* mode);
bool platform_path_exists(const char* path);
bool platform_delete_file(const char* path);
// Creates a new file for writing only when the name is free.
CreateResult platform_create_new_file(const char* path, int* handle);
// Writes every byte, looping over short writes.
bool platform_write_all(int handle, const void* bytes, size_t size);
bool platform_close_file(int handle);
// The desktop folder ending with "/", malloc'ed, or null.
char* platform_desktop_directory();
