// How host objects are shown to scripts: one object system for every type
// ("Talvik." types and the Cairo kinds alike): one metatable per kind
// (methods and metamethods in one table, __index pointing at itself), small
// userdata records, and host-held script callbacks called in protected mode.
//
// Lua errors unwind with longjmp: a function that can raise must not hold a
// C++ object with a destructor. Check and read every argument first.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <type_traits>

#include "lua/core/ScriptWatch.h"

namespace talvik {

// One script object type: its metatable lives in the registry under the key
// (also the type name that argument errors show) and under the address of
// this description, so that making an object hashes no string.
struct ObjectKind {
    const char* key;          // registry key and type name
    const char* name;         // the metatable's "_NAME", or null
    const char* classname;    // "_classname", or null
    const luaL_Reg* methods;  // methods and metamethods, or null
};

// Creates the kind's metatable unless the registry already holds one under
// the key; either way the light key then finds the same table.
void register_object_kind(lua_State* L, const ObjectKind& kind);
// Pushes the kind's metatable, registering it on first use.
void push_kind_metatable(lua_State* L, const ObjectKind& kind);

// A new full userdata of size bytes, all zero, with the kind's metatable: a
// finaliser run before the caller fills it finds a null native pointer.
// Raises while close_lua_state runs the state's finalisers: nothing
// finalises what they would make. The glue makes the record before the
// native side (the window comes through the application object, which is
// released by then), so no native object is made either.
void* push_record(lua_State* L, const ObjectKind& kind, size_t size);
template <class R>
R* push_record(lua_State* L, const ObjectKind& kind) {
    static_assert(std::is_trivially_destructible_v<R>, "a Lua error may skip the destructor");
    return static_cast<R*>(push_record(L, kind, sizeof(R)));
}

// In the userdata every record follows a header naming its kind: only C
// code makes userdata, so the tag identifies the object without a look at
// its metatable or the registry (the check of every method call). Lua
// aligns a userdata's block for pointers and doubles; the header keeps the
// record after it aligned for doubles too, also where a pointer has only 4
// bytes.
struct alignas(double) RecordHeader {
    const ObjectKind* kind;
};

// The record of the object at index when it is of the kind, else null.
inline void* test_record(lua_State* L, int index, const ObjectKind& kind) {
    auto* header = static_cast<RecordHeader*>(lua_touserdata(L, index));
    // Another library's userdata may be smaller than a header.
    if (!header || lua_rawlen(L, index) < sizeof(RecordHeader) || header->kind != &kind)
        return nullptr;
    return header + 1;
}

// The standard bad-argument error naming the kind's key as the expected type.
int raise_wrong_kind(lua_State* L, int index, const ObjectKind& kind);
// The argument error for an object whose native side is gone.
int raise_released(lua_State* L, int index);

// The record of the object at index, whether or not it has been released.
template <class R>
inline R* check_record(lua_State* L, int index, const ObjectKind& kind) {
    void* p = test_record(L, index, kind);
    if (!p)
        raise_wrong_kind(L, index, kind);
    return static_cast<R*>(p);
}

// Every record with a native side keeps it in its field `ptr`, which is
// null once the object is released: "__gc" may be called by a script, and
// every method then raises instead of reaching freed memory.
template <class R>
inline R* check_live(lua_State* L, int index, const ObjectKind& kind) {
    R* record = check_record<R>(L, index, kind);
    if (!record->ptr)
        raise_released(L, index);
    return record;
}

// The live record at index when it is of the kind, else null (no error).
template <class R>
R* test_live(lua_State* L, int index, const ObjectKind& kind) {
    R* record = static_cast<R*>(test_record(L, index, kind));
    return record && record->ptr ? record : nullptr;
}

// Tells the collector about native memory an object just made holds
// (pixels, documents, fonts), which it cannot see: counted as if scripts had
// allocated it, so that objects scripts drop are collected before such
// memory piles up. Small reports add up until they are worth a step. Never
// raises: an error of a finaliser that the step runs is logged.
void report_external_bytes(lua_State* L, size_t bytes);

// The state that outlives every coroutine: callbacks always run on it.
lua_State* main_lua_state(lua_State* L);

// lua_close, during which the finalisers it runs (scripts too) get no new
// object (push_record).
void close_lua_state(lua_State* L);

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
// mode, under the watchdog; an error is logged as "<name> error: <message>",
// the message as tostring would show the error value, and swallowed (a stop
// by the watchdog is logged with its own message, once).
bool call_protected(lua_State* L, int nargs, const char* name, ScriptCallKind kind = ScriptCallKind::LOOP);

// Pushes a callback's arguments and returns how many it pushed.
typedef int (*LuaArgsFn)(lua_State* L, const void* data);
// Calls the callback with the arguments push_args(data) pushes (none when
// it is null), as call_protected does. The function and its arguments are
// pushed inside the protected call: a collection step that they start may
// run a finalizer that raises, and that must be the callback's error.
bool call_lua_callback(const LuaCallback& callback, const char* name, LuaArgsFn push_args = nullptr,
                       const void* data = nullptr);

// Runs push(L, data), which pushes one value, in protected mode, for a
// caller that holds native memory (a string, a surface) it must release
// whatever happens: an error raised meanwhile (out of memory) is left on
// top in place of the value and false returned; raise it with lua_error
// once the memory is released. Takes two free stack slots, which a C
// function has unless it pushed more than LUA_MINSTACK values.
bool push_protected(lua_State* L, LuaArgsFn push, const void* data);
// The same for a string: its copy, or false with the error on top.
bool push_string_protected(lua_State* L, const char* text);

// lua_pcall(L, nargs, nresults, 0) with the collector at rest for the call
// (one that a script stopped stays stopped): nothing the call allocates
// starts a collection step, so no finaliser runs in it to release or
// replace the host data it reads (an archive file's bytes, a document).
// For calls that run no script code: they only make new values.
int pcall_collector_resting(lua_State* L, int nargs, int nresults);

}  // namespace talvik
