/*
 * Builds one metatable for each object kind, attaches it to zero-filled userdata records, and
 * holds script functions in the registry so that the host can call them later. A metatable is
 * filed under the kind's key string and again under the address of the ObjectKind, so a kind must
 * keep its address for as long as the state lives. A held function is pushed, given its arguments
 * and run by call_protected, which leaves nothing on the stack.
 */
#include "LuaType.h"

#include "Log.h"

#include <cstring>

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
        // The functions go in before an object gets this table: Lua finalises an object only if
        // __gc was present when its metatable was set.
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

void* push_record(lua_State* L, const ObjectKind& kind, size_t size) {
    void* record = lua_newuserdata(L, size);
    // Zeroed before the metatable goes on, so a finaliser that meets an unfilled record sees null
    // pointers.
    std::memset(record, 0, size);
    push_kind_metatable(L, kind);
    lua_setmetatable(L, -2);
    return record;
}

int raise_wrong_kind(lua_State* L, int index, const ObjectKind& kind) {
    return luaL_argerror(L, index, lua_pushfstring(L, "%s expected, got %s", kind.key, luaL_typename(L, index)));
}

int raise_released(lua_State* L, int index) { return luaL_argerror(L, index, "object has been released"); }

lua_State* main_lua_state(lua_State* L) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
    lua_State* main_state = lua_tothread(L, -1);
    lua_pop(L, 1);
    return main_state;
}

void set_lua_callback(LuaCallback& callback, lua_State* L, int index) {
    lua_pushvalue(L, index);
    // The new reference is taken first: if luaL_ref raises for lack of memory, the old callback is
    // still intact.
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

void push_lua_callback(const LuaCallback& callback) {
    lua_rawgeti(callback.L, LUA_REGISTRYINDEX, callback.ref);
}

const char* lua_error_text(lua_State* L, int index) {
    const char* text = lua_tostring(L, index);
    return text ? text : "(error object is not a string)";
}

bool call_protected(lua_State* L, int nargs, const char* name) {
    if (lua_pcall(L, nargs, 0, 0) == LUA_OK)
        return true;
    // The text may belong to the error object, so it is logged before the pop.
    log_message(LOG_ERROR, "%s error: %s", name, lua_error_text(L, -1));
    lua_pop(L, 1);
    return false;
}
