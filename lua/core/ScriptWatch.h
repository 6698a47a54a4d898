// The watchdog of script calls: a handler, timer, animation, idle or draw
// function that runs longer than the limit is stopped with a Lua error,
// and so is one that runs while a quit request waits (a signal, the
// window's close button), so that the loop goes on and the close handler
// still runs. A count hook looks at the clock every few thousand
// instructions; it never calls a script.
#pragma once

#include <lua.hpp>

namespace talvik {

constexpr double DEFAULT_SCRIPT_TIME_LIMIT = 10;  // seconds, for calls from the loop
// setup() and the init script load pictures, fonts and archives.
constexpr double START_UP_TIME_LIMIT = 60;

// Installs the hook on a new state before any script runs: coroutines
// inherit it from the state that makes them.
void watch_script_state(lua_State* L);
// 0 turns the limit off (quit requests still stop a call). Applies to the
// calls that start afterwards.
void set_script_time_limit(double seconds);
double script_time_limit();
// Called from the hook, at most every few hundredths of a second, while a
// call has run for a while: it lets the window system's input (the close
// button) reach the quit count. It must not call scripts.
void set_script_watch_pump(void (*pump)());
// For the pump: stops the running call as a quit request does, logged as
// "<name> WHY FILE:LINE" (why a string that lives on, ending with "at").
void request_script_stop(const char* why);

enum class ScriptCallKind { LOOP, START_UP };
// What watched_pcall returns for a call the watchdog stopped; the message
// is script_stop_message() (the error value on the stack is what the
// script's handlers made of it).
constexpr int SCRIPT_CALL_STOPPED = -1;
// lua_pcall under the watch. The outermost call sets the limit and its
// name; calls it makes (a completion delivered by a window it replaces, a
// user font's glyph) run under its watch.
int watched_pcall(lua_State* L, int nargs, int nresults, int msgh, const char* name,
                  ScriptCallKind kind = ScriptCallKind::LOOP);
// Whether a watched call is running (nested calls report to it).
bool script_call_running();
// "<name> ran longer than N s, stopped at FILE:LINE", or "<name> stopped
// by a quit request at FILE:LINE": the last stop.
const char* script_stop_message();

}  // namespace talvik
