// Errors of script handlers that a protected call swallows. Each is logged
// as "<name> error: <message>"; one that comes again and again (a draw
// function failing every frame) is logged the first time, then as one line
// with its count every few seconds while it repeats. The authors' kit also
// has every error handed on with a traceback, to show it on the window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace talvik {

// Which occurrences of errors are logged, on a clock in milliseconds.
class ErrorRepeats {
public:
    explicit ErrorRepeats(double period_ms) : m_period_ms(period_ms) {}

    enum Verdict {
        LOG,    // in full: the first time, or again after a quiet period
        QUIET,  // a repeat, counted
        COUNT,  // a repeat a period after the last line: log the count
    };
    // For an error of the named handler at now; after COUNT, count() is
    // the repeats since the last line, this one included.
    Verdict take(const std::string& name, const std::string& text, double now_ms);
    uint32_t count() const { return m_count; }
    // Each repeat counted but not yet logged, as (name, text, count); they
    // are forgotten.
    template <class F>
    void flush(F&& log) {
        for (Entry& e : m_entries)
            if (e.unlogged > 0)
                log(e.name, e.text, e.unlogged);
        m_entries.clear();
    }

private:
    struct Entry {
        std::string name, text;
        double since_ms;  // of the last line logged
        uint32_t unlogged;
    };
    static constexpr size_t MAX_ENTRIES = 8;

    double m_period_ms;
    uint32_t m_count = 0;
    std::vector<Entry> m_entries;  // the most recent first
};

// Logs (or counts) an error of a protected call; name as in "draw error".
void report_script_error(const char* name, const char* text);
// Logs a call that the watchdog stopped, with its message, and hands it on.
void report_script_stop(const char* message);
// Logs the repeats counted and not yet logged.
void flush_script_error_repeats();
// The clock repeats are counted on, in milliseconds; the main loop's.
void set_script_error_clock(double (*now_ms)());

// Called with every error, repeats too, after it is logged; for a call
// the watchdog stopped, name is null and text the whole message.
typedef void (*ScriptErrorObserver)(void* user, const char* name, const char* text);
// With an observer, protected calls add a traceback to the message; null
// removes it.
void set_script_error_observer(ScriptErrorObserver observer, void* user);
bool script_errors_traced();

}  // namespace talvik
