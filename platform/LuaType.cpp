#include "LuaType.h"

#include "Log.h"

void register_lua_type(lua_State* L, const char* type_name, const luaL_Reg* methods) {
    luaL_newmetatable(L, type_name);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    if (methods)
        luaL_setfuncs(L, methods, 0);
    lua_pop(L, 1);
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
    log_message(LOG_ERROR, "%s error: %s", name, lua_error_text(L, -1));
    lua_pop(L, 1);
    return false;
}
