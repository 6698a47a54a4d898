/*
 * Formats each log line once, with a local time stamp and a level tag, and writes it to a console
 * stream and, when one is open, to a log file. log_init sets the threshold and comes first, since
 * lines are dropped until it has run. Plain messages and failed assertions all pass through
 * log_message_v. An opened file stays open: nothing here closes or replaces it.
 */
#include "base/Log.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "base/NoThrow.h"
#include "base/Platform.h"

namespace talvik {

namespace {

bool g_initialized = false;
int g_min_level = 0;
FILE* g_file = nullptr;
std::string g_file_path;
FILE* g_console = stdout;

// Indexed by level, so the order must follow LogLevel, from LOG_TRACE = 0 to LOG_ERROR = 3.
const char* const LEVEL_TAGS[] = {"[TRA] ", "[INF] ", "[WRN] ", "[ERR] "};

// The path is copied first: without memory for it no file is opened.
bool open_log_file(const char* path, bool* not_regular) {
    if (g_file)
        return false;
    if (!run_nothrow("log file", [&] { g_file_path = path; }))
        return false;
    g_file = platform_open_log_file(path, not_regular);
    return g_file != nullptr;
}

}  // namespace

bool log_init(int min_level, const char* path) {
    if (g_initialized)
        return true;
    // Set before the message below, which log_message_v would otherwise drop.
    g_initialized = true;
    g_min_level = min_level;
    if (!path)
        return true;
    log_message(LOG_TRACE, "Initializing log file %s", path);
    // Appended to: a second instance beside the first keeps its lines.
    bool not_regular = false;
    if (!open_log_file(path, &not_regular))
        log_message(LOG_ERROR, "Logger: Could not open file '%s' for writing: %s", path,
                    not_regular ? "not a regular file (a link, a FIFO, a device or a folder)" : platform_last_error());
    return true;
}

bool log_open_file(const char* path) {
    bool not_regular = false;
    return open_log_file(path, &not_regular);
}

const char* log_file_path() { return g_file ? g_file_path.c_str() : nullptr; }

void log_to_stream(FILE* console) { g_console = console; }

void log_message_v(int level, const char* format, va_list args) {
    if (!g_initialized || level < g_min_level)
        return;
    // A level of 7 passes the threshold and becomes LOG_ERROR here, which keeps the index into
    // LEVEL_TAGS within its four entries.
    if (level < LOG_TRACE || level > LOG_ERROR)
        level = LOG_ERROR;

    char stamp[256];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    size_t n = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
    stamp[n] = '\0';

    // The caller's text is formatted once and written as data, so that the
    // two destinations get the same bytes.
    char small[1024];
    va_list copy;
    // The first vsnprintf uses up the copy, so args is still unread if a longer text needs a
    // second pass.
    va_copy(copy, args);
    int len = vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (len < 0)
        return;
    char* text = small;
    std::unique_ptr<char[]> large;
    // len leaves out the terminating null: 1023 characters fit in small, 1024 need a block of 1025
    // bytes.
    if (size_t(len) >= sizeof small) {
        large.reset(new (std::nothrow) char[size_t(len) + 1]);
        if (!large)
            return;
        text = large.get();
        vsnprintf(text, size_t(len) + 1, format, args);
    }

    fprintf(g_console, "%s%s%s\n", stamp, LEVEL_TAGS[level], text);
    fflush(g_console);
    if (g_file) {
        // Flushed per line: an assertion report written just before abort
        // must reach the file too.
        fprintf(g_file, "%s%s%s\n", stamp, LEVEL_TAGS[level], text);
        fflush(g_file);
    }
}

void log_message(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message_v(level, format, args);
    va_end(args);
}

void assertion_failed(const char* file, int line, const char* condition) {
    log_message(LOG_ERROR, "%s:%d: Assertion failed: %s", file, line, condition);
    abort();
}

// The caller's message is logged first, because assertion_failed logs the condition and then ends
// the process.
void assertion_failed_msg(const char* file, int line, const char* condition, const char* format, ...) {
    va_list args;
    va_start(args, format);
    log_message_v(LOG_ERROR, format, args);
    va_end(args);
    assertion_failed(file, line, condition);
}

}  // namespace talvik
