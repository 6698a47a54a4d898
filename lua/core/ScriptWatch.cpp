#include "lua/core/ScriptWatch.h"

#include <chrono>
#include <cstdio>

#include "base/QuitRequest.h"

namespace talvik {

namespace {

// A hook every this many instructions costs a fraction of a per cent (bench_script_watch).
constexpr int HOOK_INSTRUCTIONS = 10000;
// A quit request stops only a call that has run this long: ordinary handlers
// finish first. The window system's events are fetched as often.
constexpr double QUIT_GRACE_S = 0.1;
constexpr double PUMP_INTERVAL_S = 0.05;

double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Watch {
    int depth = 0;  // watched calls running, nested
    const char* name = nullptr;
    double limit = 0;    // of the outermost call; 0 none
    double started = 0;  // taken at the first hook: a short call reads no clock
    double next_pump = 0;
    bool stopping = false;  // every hook raises again until the outermost call returns
};

Watch g_watch;
double g_limit = DEFAULT_SCRIPT_TIME_LIMIT;
void (*g_pump)() = nullptr;
const char* g_requested_stop = nullptr;  // request_script_stop's reason
char g_message[512] = "";

// why ends with the word that the position follows.
void note_stop(lua_State* L, lua_Debug* ar, const char* why) {
    const char* where = "?";
    int line = -1;
    if (lua_getinfo(L, "Sl", ar)) {
        where = ar->short_src;
        line = ar->currentline;
    }
    if (line >= 0)
        snprintf(g_message, sizeof g_message, "%s %s %s:%d", g_watch.name, why, where, line);
    else
        snprintf(g_message, sizeof g_message, "%s %s %s", g_watch.name, why, where);
    g_watch.stopping = true;
}

void watch_hook(lua_State* L, lua_Debug* ar) {
    Watch& w = g_watch;
    if (w.depth == 0) {
        // A thread left at every instruction by a stop.
        if (lua_gethookcount(L) != HOOK_INSTRUCTIONS)
            lua_sethook(L, watch_hook, LUA_MASKCOUNT, HOOK_INSTRUCTIONS);
        return;
    }
    if (!w.stopping) {
        double now = now_s();
        if (w.started == 0) {
            w.started = now;
            w.next_pump = now + QUIT_GRACE_S;
            return;
        }
        double running = now - w.started;
        if (w.limit > 0 && running >= w.limit) {
            char why[64];
            snprintf(why, sizeof why, "ran longer than %g s, stopped at", w.limit);
            note_stop(L, ar, why);
        } else if (running >= QUIT_GRACE_S) {
            if (g_pump && now >= w.next_pump) {
                w.next_pump = now + PUMP_INTERVAL_S;
                g_pump();
            }
            if (g_requested_stop) {
                note_stop(L, ar, g_requested_stop);
                g_requested_stop = nullptr;
            } else if (quit_request_waiting()) {
                note_stop(L, ar, "stopped by a quit request at");
            }
        }
        if (!w.stopping)
            return;
    }
    // From now on at every instruction: a script that catches the error
    // (a pcall in its loop) meets it again at the first instruction outside
    // the pcall, until the call returns.
    if (lua_gethookcount(L) != 1)
        lua_sethook(L, watch_hook, LUA_MASKCOUNT, 1);
    lua_pushstring(L, g_message);
    lua_error(L);
}

}  // namespace

// A new state is a new contest (talvik-dev restarts one): the limit it set is gone.
void watch_script_state(lua_State* L) {
    g_limit = DEFAULT_SCRIPT_TIME_LIMIT;
    g_requested_stop = nullptr;
    lua_sethook(L, watch_hook, LUA_MASKCOUNT, HOOK_INSTRUCTIONS);
}

void set_script_time_limit(double seconds) { g_limit = seconds; }

double script_time_limit() { return g_limit; }

void set_script_watch_pump(void (*pump)()) { g_pump = pump; }

void request_script_stop(const char* why) { g_requested_stop = why; }

int watched_pcall(lua_State* L, int nargs, int nresults, int msgh, const char* name, ScriptCallKind kind) {
    Watch& w = g_watch;
    bool outermost = w.depth == 0;
    if (outermost) {
        w.name = name;
        w.limit = kind == ScriptCallKind::START_UP && g_limit > 0 && g_limit < START_UP_TIME_LIMIT ? START_UP_TIME_LIMIT
                                                                                                   : g_limit;
        w.started = 0;
        w.stopping = false;
    }
    w.depth++;
    int status = lua_pcall(L, nargs, nresults, msgh);
    w.depth--;
    bool stopped = status != LUA_OK && w.stopping;
    if (outermost && w.stopping) {
        w.stopping = false;
        lua_sethook(L, watch_hook, LUA_MASKCOUNT, HOOK_INSTRUCTIONS);
    }
    return stopped ? SCRIPT_CALL_STOPPED : status;
}

bool script_call_running() { return g_watch.depth > 0; }

const char* script_stop_message() { return g_message; }

}  // namespace talvik
