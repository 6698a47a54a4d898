/*
 * Decides how a script error reaches the log and hands it to the observer. A report asks the
 * repeat table for a verdict, writes the full text, a count line or nothing, and then calls the
 * observer if one is set. Table, clock and observer live in one global state that the functions
 * share.
 */
#include "lua/core/ScriptErrors.h"

#include <algorithm>
#include <chrono>

#include "base/Log.h"
#include "base/NoThrow.h"

namespace talvik {

// An error is the same only when both name and text match. With a period of 5000 ms, one seen at
// 0, 2000 and 5000 gives LOG, QUIET and then COUNT with a count of 2.
ErrorRepeats::Verdict ErrorRepeats::take(const std::string& name, const std::string& text, double now_ms) {
    for (size_t i = 0; i < m_entries.size(); i++) {
        Entry& e = m_entries[i];
        if (e.name != name || e.text != text)
            continue;
        Verdict verdict = QUIET;
        e.unlogged++;
        if (now_ms - e.since_ms >= m_period_ms) {
            // A single occurrence after a quiet period is news again.
            verdict = e.unlogged == 1 ? LOG : COUNT;
            m_count = e.unlogged;
            e.unlogged = 0;
            e.since_ms = now_ms;
        }
        // Moves the entry to the front, so the back holds the one seen least recently. It comes
        // last because e may then refer to another entry.
        std::rotate(m_entries.begin(), m_entries.begin() + long(i), m_entries.begin() + long(i) + 1);
        return verdict;
    }
    // An error dropped here counts as new, and is logged in full, if it returns.
    if (m_entries.size() == MAX_ENTRIES)
        m_entries.pop_back();
    m_entries.insert(m_entries.begin(), Entry{name, text, now_ms, 0});
    return LOG;
}

namespace {

// Every few seconds a line while an error repeats.
constexpr double REPEAT_PERIOD_MS = 5000;

double steady_now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct ScriptErrorState {
    ErrorRepeats repeats{REPEAT_PERIOD_MS};
    double (*now_ms)() = steady_now_ms;
    ScriptErrorObserver observer = nullptr;
    void* observer_user = nullptr;
};

ScriptErrorState g_errors;

// The message's first line: the count line names the error, the full
// text (and its traceback) was logged before.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

void log_repeats(const std::string& name, const std::string& text, uint32_t count) {
    log_message(LOG_ERROR, "%s error repeated %u more time%s: %s", name.c_str(), count, count == 1 ? "" : "s",
                first_line(text).c_str());
}

}  // namespace

void report_script_error(const char* name, const char* text) {
    ErrorRepeats::Verdict verdict = ErrorRepeats::LOG;
    // Without memory to keep the text, the error is logged in full.
    run_nothrow("script error", [&] { verdict = g_errors.repeats.take(name, text, g_errors.now_ms()); });
    if (verdict == ErrorRepeats::LOG)
        log_message(LOG_ERROR, "%s error: %s", name, text);
    else if (verdict == ErrorRepeats::COUNT)
        run_nothrow("script error", [&] { log_repeats(name, text, g_errors.repeats.count()); });
    if (g_errors.observer)
        g_errors.observer(g_errors.observer_user, name, text);
}

// Stops skip the repeat table, so each is logged in full.
void report_script_stop(const char* message) {
    log_message(LOG_ERROR, "%s", message);
    if (g_errors.observer)
        g_errors.observer(g_errors.observer_user, nullptr, message);
}

void flush_script_error_repeats() {
    run_nothrow("script error", [] { g_errors.repeats.flush(log_repeats); });
}

// Null brings back the steady clock. Times already in the table are not converted.
void set_script_error_clock(double (*now_ms)()) { g_errors.now_ms = now_ms ? now_ms : steady_now_ms; }

void set_script_error_observer(ScriptErrorObserver observer, void* user) {
    g_errors.observer = observer;
    g_errors.observer_user = user;
}

bool script_errors_traced() { return g_errors.observer != nullptr; }

}  // namespace talvik
