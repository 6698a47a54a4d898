// Process-wide log: every line to standard output and, when asked for, to a file.
#pragma once

#include <cstdarg>
#include <cstdio>

// The format checks of our own printf-like functions, which print with
// vsnprintf: on MinGW that is MinGW's C99 printf (%zu, %lld), while GCC's
// plain "printf" there checks against Microsoft's.
#ifdef __MINGW32__
#define TALVIK_PRINTF(format_index, first_arg) __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define TALVIK_PRINTF(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#endif

namespace talvik {

enum LogLevel { LOG_TRACE = 0, LOG_INFO = 1, LOG_WARNING = 2, LOG_ERROR = 3 };

// Only the first call has an effect; always returns true, also when the
// file cannot be opened (lines then go to standard output only).
bool log_init(int min_level, const char* path);
// Opens the log file when none is open yet (log_init could not open its
// own); false when it cannot.
bool log_open_file(const char* path);
// The path of the open log file, or null when lines go to standard output only.
const char* log_file_path();
// Where lines go besides the file; standard output unless changed.
void log_to_stream(FILE* console);
void log_message(int level, const char* format, ...) TALVIK_PRINTF(2, 3);
void log_message_v(int level, const char* format, va_list args);

[[noreturn]] void assertion_failed(const char* file, int line, const char* condition);
[[noreturn]] void assertion_failed_msg(const char* file, int line, const char* condition, const char* format, ...)
    TALVIK_PRINTF(4, 5);

// Active in every build.
#define ASSERT(cond) ((cond) ? (void)0 : assertion_failed(__FILE__, __LINE__, #cond))
#define ASSERT_MSG(cond, ...) ((cond) ? (void)0 : assertion_failed_msg(__FILE__, __LINE__, #cond, __VA_ARGS__))

}  // namespace talvik
