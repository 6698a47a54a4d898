// The operating-system services the host calls directly, as a small layer
// so that callers stay portable. Each platform implements it in its own
// files (*_linux.cpp, *_windows.cpp); the build picks one set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace talvik {

// A descriptor on Linux, a HANDLE on Windows (whose invalid value is -1 too).
using FileHandle = intptr_t;
constexpr FileHandle INVALID_FILE_HANDLE = -1;

enum class NewNameResult { DONE, NAME_TAKEN, FAILED };

// Whether the byte separates folders in a path ("/" on Linux, where a
// backslash is an ordinary byte of a name; "/" and "\\" on Windows).
bool platform_is_separator(char c);
FILE* platform_fopen(const char* path, const char* mode);
// Opens an existing regular file (a link to one is followed) for reading
// bytes. A FIFO, a device or a folder is refused without waiting for a
// writer, with *not_regular set; null on any failure.
FILE* platform_open_regular_file(const char* path, bool* not_regular);
// Opens a regular file for appending text, creating it when missing. A link
// (on Windows any reparse point), a FIFO, a device or a folder is neither
// written through nor waited for: it is refused with *not_regular set.
FILE* platform_open_log_file(const char* path, bool* not_regular);
bool platform_path_exists(const char* path);  // true for files and directories
bool platform_delete_file(const char* path);
// The length of an open stream's file, which is left at its start; 64-bit
// wide on every platform (a long is 32 bits on Windows).
bool platform_stream_length(FILE* file, uint64_t* length);
// Whether both paths name one existing directory (the same file-system
// object, whichever way each path reaches it).
bool platform_same_directory(const char* a, const char* b);
// Writes every byte, looping over short writes.
bool platform_write_all(FileHandle handle, const void* bytes, size_t size);
bool platform_close_file(FileHandle handle);
// Creates a new file whose path is the prefix followed by six random
// characters, the path into *path. Out of memory it fails, logged, with
// platform_last_error saying so.
bool platform_create_temp_file(const char* prefix, std::string* path, FileHandle* handle);
// Flushes the file's data to the disk.
bool platform_sync_file(FileHandle handle);
// Moves a file, replacing what has the new name.
bool platform_rename_file(const char* from, const char* to);
// Moves a file to a name in the same folder only when the name is free, in
// one step that no other program can come between: NAME_TAKEN leaves both
// files as they were; after FAILED the file keeps its old name.
NewNameResult platform_move_to_free_name(const char* from, const char* to);
// Why the last file call of this layer that failed did so, in the system's
// words ("No space left on device"); take it before any other call, as the
// next one may change it. The text lives until the next call.
const char* platform_last_error();

// The folder of the running program ending with the platform's separator,
// or empty when unknown (also when memory runs out, logged).
std::string platform_base_directory();
// The desktop folder ending with the platform's separator, or empty when
// there is none (also when memory runs out, logged).
std::string platform_desktop_directory();
// The user's folder for temporary files ending with the platform's
// separator, or empty when unknown (also when memory runs out, logged).
std::string platform_temp_directory();

// Whether users other than the owner may read the file (mode bits on Linux;
// false on Windows, whose files carry access lists instead).
bool platform_readable_by_others(const char* path);

// Asks the questions on the user's terminal in turn, reading each answer as
// one line with echo off; the line end is dropped.
enum class AskResult { ANSWERED, NO_TERMINAL, FAILED };
AskResult platform_ask_hidden(const char* const* questions, std::string* answers, int count);

// The name scripts see: "Linux", "Win32".
const char* platform_name();
// The screen's horizontal dots per inch over 96, or 1.0 where the platform
// gives none.
double platform_dpi_scale();
// Tells the user why the program could not start, in a window of its own
// that waits until it is closed (Windows, where the program has no
// console); nothing where the log on standard output is seen. With
// TALVIK_NO_MESSAGE_BOX in the environment (the tests set it) the window
// is not shown and the text is logged instead.
void platform_show_failure(const char* title, const char* text);
// Whether the display adapter is known, before any renderer is made, to draw
// on the CPU: Windows' basic display driver, or Wine without a GPU it knows.
// False where only a made renderer can tell (Linux asks its OpenGL).
bool platform_display_draws_on_cpu();
// Called once before SDL starts its video subsystem, so that what it sets
// up for the window system is in place before SDL's own (on X11, an error
// handler that SDL keeps calling and puts back when it stops).
void platform_prepare_window_system();
// The program's arguments as UTF-8, argv[0] first: argv itself where the
// system hands them over so (or a copy cannot be made), else a copy that
// lives until the process ends.
char** platform_utf8_arguments(int* argc, char** argv);

}  // namespace talvik
