#include "lua/core/LuaType.h"

#include "base/Log.h"
#include "lua/core/ScriptErrors.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvik {

void register_object_kind(lua_State* L, const ObjectKind& kind) {
    if (luaL_newmetatable(L, kind.key)) {
        if (kind.name) {
            lua_pushstring(L, kind.name);
            lua_setfield(L, -2, "_NAME");
        }
        if (kind.classname) {
            lua_pushstring(L, kind.classname);
            lua_setfield(L, -2, "_classname");
        }
        if (kind.methods)
            luaL_setfuncs(L, kind.methods, 0);
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
    }
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kind);
}

void push_kind_metatable(lua_State* L, const ObjectKind& kind) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kind);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    register_object_kind(L, kind);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kind);
}

namespace {

lua_State* g_closing_state = nullptr;  // whose lua_close is running its finalisers

}  // namespace

void close_lua_state(lua_State* L) {
    ASSERT(!g_closing_state);
    g_closing_state = L;
    lua_close(L);
    g_closing_state = nullptr;
}

void* push_record(lua_State* L, const ObjectKind& kind, size_t size) {
    // Nothing finalises what a finaliser makes once the state closes: its
    // native side (a window, an image, a document) would be lost.
    if (g_closing_state && main_lua_state(L) == g_closing_state) {
        log_message(LOG_WARNING, "%s: no new object while the scripting state closes", kind.key);
        luaL_error(L, "%s: no new object while the scripting state closes", kind.key);
    }
    auto* header = static_cast<RecordHeader*>(lua_newuserdata(L, sizeof(RecordHeader) + size));
    header->kind = &kind;
    void* record = header + 1;
    std::memset(record, 0, size);
    push_kind_metatable(L, kind);
    lua_setmetatable(L, -2);
    return record;
}

int raise_wrong_kind(lua_State* L, int index, const ObjectKind& kind) {
    return luaL_argerror(L, index, lua_pushfstring(L, "%s expected, got %s", kind.key, luaL_typename(L, index)));
}

int raise_released(lua_State* L, int index) { return luaL_argerror(L, index, "object has been released"); }

namespace {

// Reports below this wait in the registry until they add up to it.
constexpr lua_Number EXTERNAL_STEP_BYTES = 256 * 1024;
const char PENDING_EXTERNAL_BYTES_KEY = 0;

}  // namespace

namespace {

// The bytes as a light userdata: pushing it allocates nothing.
int step_for_external_bytes(lua_State* L) {
    lua_Number bytes = lua_Number(reinterpret_cast<uintptr_t>(lua_touserdata(L, 1)));
    lua_rawgetp(L, LUA_REGISTRYINDEX, &PENDING_EXTERNAL_BYTES_KEY);
    lua_Number pending = lua_tonumber(L, -1) + bytes;
    bool step = pending >= EXTERNAL_STEP_BYTES;
    lua_pushnumber(L, step ? 0 : pending);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &PENDING_EXTERNAL_BYTES_KEY);
    // A script that stopped the collector keeps it stopped.
    if (step && lua_gc(L, LUA_GCISRUNNING, 0))
        lua_gc(L, LUA_GCSTEP, int(std::fmin(pending / 1024, lua_Number(INT_MAX))));
    return 0;
}

}  // namespace

// In protected mode: a finaliser that raises during the step must neither
// unwind the host code that reports nor be lost.
void report_external_bytes(lua_State* L, size_t bytes) {
    if (!lua_checkstack(L, 4))
        return;
    lua_pushcfunction(L, step_for_external_bytes);
    lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(bytes)));
    call_protected(L, 1, "__gc");
}

lua_State* main_lua_state(lua_State* L) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* main_state = lua_tothread(L, -1);
    lua_pop(L, 1);
    return main_state;
}

void set_lua_callback(LuaCallback& callback, lua_State* L, int index) {
    lua_pushvalue(L, index);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    release_lua_callback(callback);
    // A coroutine that installs a handler may be dead when the handler runs.
    callback = LuaCallback{main_lua_state(L), ref};
}

void release_lua_callback(LuaCallback& callback) {
    if (callback.L && callback.ref != LUA_NOREF)
        luaL_unref(callback.L, LUA_REGISTRYINDEX, callback.ref);
    callback = NO_LUA_CALLBACK;
}

void push_lua_callback(const LuaCallback& callback) { lua_rawgeti(callback.L, LUA_REGISTRYINDEX, callback.ref); }

const char* lua_error_text(lua_State* L, int index) {
    const char* text = lua_tostring(L, index);
    return text ? text : "(error object is not a string)";
}

namespace {

int error_value_to_text(lua_State* L) {
    luaL_tolstring(L, 1, nullptr);
    return 1;
}

// Reports the error value on top of L and pops it. Turning a value that is
// not a string into text allocates and may call its __tostring, so that
// runs in protected mode too.
void report_error_value(lua_State* L, const char* name) {
    if (lua_type(L, -1) == LUA_TSTRING) {
        report_script_error(name, lua_tostring(L, -1));
        lua_pop(L, 1);
        return;
    }
    lua_pushcfunction(L, error_value_to_text);
    lua_pushvalue(L, -2);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING)
        report_script_error(name, lua_tostring(L, -1));
    else
        report_script_error(name, "(error object is not a string)");
    lua_pop(L, 2);
}

// The message handler of traced calls: the message and where it came from.
int add_traceback(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) {
        lua_pushcfunction(L, error_value_to_text);
        lua_pushvalue(L, 1);
        if (lua_pcall(L, 1, 1, 0) != LUA_OK || lua_type(L, -1) != LUA_TSTRING) {
            lua_settop(L, 0);
            lua_pushliteral(L, "(error object is not a string)");
        }
        lua_replace(L, 1);
    }
    luaL_traceback(L, L, lua_tostring(L, 1), 1);
    return 1;
}

struct CallbackCall {
    const LuaCallback* callback;
    LuaArgsFn push_args;
    const void* data;
};

int run_callback(lua_State* L) {
    const CallbackCall* call = static_cast<const CallbackCall*>(lua_touserdata(L, 1));
    lua_pop(L, 1);
    push_lua_callback(*call->callback);
    int nargs = call->push_args ? call->push_args(L, call->data) : 0;
    lua_call(L, nargs, 0);
    return 0;
}

}  // namespace

bool call_protected(lua_State* L, int nargs, const char* name, ScriptCallKind kind) {
    int handler = 0;
    if (script_errors_traced()) {
        // A light C function: pushing it allocates nothing.
        handler = lua_gettop(L) - nargs;
        lua_pushcfunction(L, add_traceback);
        lua_insert(L, handler);
    }
    int status = watched_pcall(L, nargs, 0, handler, name, kind);
    if (handler)
        lua_remove(L, handler);
    if (status == LUA_OK)
        return true;
    if (status == SCRIPT_CALL_STOPPED) {
        // The outermost call that was stopped tells it, under its own name.
        if (!script_call_running())
            report_script_stop(script_stop_message());
        lua_pop(L, 1);
        return false;
    }
    report_error_value(L, name);
    return false;
}

namespace {

struct ProtectedPush {
    LuaArgsFn push;
    const void* data;
};

int run_protected_push(lua_State* L) {
    const ProtectedPush* push = static_cast<const ProtectedPush*>(lua_touserdata(L, 1));
    lua_pop(L, 1);
    push->push(L, push->data);
    return 1;
}

int push_string_arg(lua_State* L, const void* text) {
    lua_pushstring(L, static_cast<const char*>(text));
    return 1;
}

}  // namespace

bool push_protected(lua_State* L, LuaArgsFn push, const void* data) {
    ProtectedPush call = {push, data};
    // Neither push allocates.
    lua_pushcfunction(L, run_protected_push);
    lua_pushlightuserdata(L, &call);
    return lua_pcall(L, 1, 1, 0) == LUA_OK;
}

bool push_string_protected(lua_State* L, const char* text) { return push_protected(L, push_string_arg, text); }

int pcall_collector_resting(lua_State* L, int nargs, int nresults) {
    bool collecting = lua_gc(L, LUA_GCISRUNNING, 0) != 0;
    if (collecting)
        lua_gc(L, LUA_GCSTOP, 0);
    int status = lua_pcall(L, nargs, nresults, 0);
    if (collecting)
        lua_gc(L, LUA_GCRESTART, 0);
    return status;
}

bool call_lua_callback(const LuaCallback& callback, const char* name, LuaArgsFn push_args, const void* data) {
    CallbackCall call = {&callback, push_args, data};
    lua_State* L = callback.L;
    // Neither push allocates.
    lua_pushcfunction(L, run_callback);
    lua_pushlightuserdata(L, &call);
    return call_protected(L, 1, name);
}

}  // namespace talvik
