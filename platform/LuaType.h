// How host objects are shown to scripts: one metatable per "Talvik." type
// (methods and metamethods in one table, __index pointing at itself), small
// userdata records, and host-held script callbacks called in protected mode.
//
// Lua errors unwind with longjmp: a function that can raise must not hold a
// C++ object with a destructor. Check and read every argument first.
#pragma once

#include <lua.hpp>

void register_lua_type(lua_State* L, const char* type_name, const luaL_Reg* methods);

// A new full userdata of the record type T with the type's metatable; the
// caller fills the record (T must be trivially constructible).
template <class T>
T* push_lua_object(lua_State* L, const char* type_name) {
    T* record = static_cast<T*>(lua_newuserdata(L, sizeof(T)));
    luaL_getmetatable(L, type_name);
    lua_setmetatable(L, -2);
    return record;
}

// The record of argument index, or the standard bad-argument error naming the type.
template <class T>
T* check_lua_object(lua_State* L, int index, const char* type_name) {
    return static_cast<T*>(luaL_checkudata(L, index, type_name));
}

// The state that outlives every coroutine: callbacks always run on it.
lua_State* main_lua_state(lua_State* L);

// A script function held by the host.
struct LuaCallback {
    lua_State* L;
    int ref;
};
constexpr LuaCallback NO_LUA_CALLBACK = {nullptr, LUA_NOREF};

// Stores the function at index, releasing the one held before.
void set_lua_callback(LuaCallback& callback, lua_State* L, int index);
void release_lua_callback(LuaCallback& callback);
inline bool has_lua_callback(const LuaCallback& callback) { return callback.ref != LUA_NOREF; }
// Pushes the function onto callback.L; the caller pushes the arguments next.
void push_lua_callback(const LuaCallback& callback);
// The error message at index, also when the error object is not a string.
const char* lua_error_text(lua_State* L, int index);
// Calls the function and nargs arguments on top of L's stack in protected
// mode; an error is logged as "<name> error: <message>" and swallowed.
bool call_protected(lua_State* L, int nargs, const char* name);
