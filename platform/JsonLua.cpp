#include "JsonLua.h"

#include <lua.hpp>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "LuaType.h"

// Lua errors unwind with longjmp, so every jansson node that is being built
// or pushed lives in a guard userdata whose finaliser releases it.
namespace {

// A dump needs a slot per nesting level; a load holds one tree.
struct JsonGuard {
    char* text;
    int depth;                 // slots in levels and tables
    json_t** levels;           // containers still being filled, by depth
    const void** tables;       // the tables being converted, by depth
};

void release_guard(JsonGuard* guard) {
    for (int i = 0; i < guard->depth; ++i) {
        json_decref(guard->levels[i]);
        guard->levels[i] = nullptr;
    }
    free(guard->text);
    guard->text = nullptr;
}

int guard_gc(lua_State* L);

const luaL_Reg GUARD_METHODS[] = {
    {"__gc", guard_gc},
    {nullptr, nullptr},
};

const ObjectKind JSON_GUARD_KIND = {"Talvik.JsonGuard", nullptr, nullptr, GUARD_METHODS};

int guard_gc(lua_State* L) {
    release_guard(check_record<JsonGuard>(L, 1, JSON_GUARD_KIND));
    return 0;
}

// The slots live in the same userdata, behind the record.
JsonGuard* push_guard(lua_State* L, int depth) {
    size_t size = sizeof(JsonGuard) + size_t(depth) * (sizeof(json_t*) + sizeof(const void*));
    JsonGuard* guard = static_cast<JsonGuard*>(push_record(L, JSON_GUARD_KIND, size));
    guard->depth = depth;
    guard->levels = reinterpret_cast<json_t**>(guard + 1);
    guard->tables = reinterpret_cast<const void**>(reinterpret_cast<char*>(guard->levels + depth));
    return guard;
}

int size_hint(size_t n) {
    return n > size_t(INT_MAX) ? INT_MAX : int(n);
}

}  // namespace

void push_json_value(lua_State* L, const json_t* node) {
    luaL_checkstack(L, 3, "JSON nesting too deep");
    switch (json_typeof(node)) {
    case JSON_OBJECT: {
        lua_createtable(L, 0, size_hint(json_object_size(node)));
        const char* key;
        size_t key_length;
        json_t* value;
        // The macro takes a non-const object but does not change it.
        json_t* object = const_cast<json_t*>(node);
        json_object_keylen_foreach(object, key, key_length, value) {
            lua_pushlstring(L, key, key_length);
            push_json_value(L, value);
            lua_rawset(L, -3);
        }
        break;
    }
    case JSON_ARRAY: {
        size_t count = json_array_size(node);
        lua_createtable(L, size_hint(count), 0);
        for (size_t i = 0; i < count; i++) {
            push_json_value(L, json_array_get(node, i));
            lua_rawseti(L, -2, int(i + 1));
        }
        break;
    }
    case JSON_STRING:
        lua_pushlstring(L, json_string_value(node), json_string_length(node));
        break;
    case JSON_INTEGER:
        // The value itself: exact up to 2^53, the nearest number beyond.
        lua_pushnumber(L, lua_Number(json_integer_value(node)));
        break;
    case JSON_REAL:
        lua_pushnumber(L, json_real_value(node));
        break;
    case JSON_TRUE:
        lua_pushboolean(L, 1);
        break;
    case JSON_FALSE:
        lua_pushboolean(L, 0);
        break;
    case JSON_NULL:
        lua_pushnil(L);
        break;
    default:
        ASSERT_MSG(false, "Unknown Json type %d", int(json_typeof(node)));
    }
}

namespace {

json_t* dump_value(lua_State* L, int index, JsonGuard* guard, int depth);

// Converts the table at index; depth counts the tables around it.
json_t* dump_table(lua_State* L, int index, JsonGuard* guard, int depth) {
    if (depth >= MAX_JSON_DEPTH)
        luaL_error(L, "json_dump: Tables nested deeper than %d levels", MAX_JSON_DEPTH);
    const void* table = lua_topointer(L, index);
    for (int i = 0; i < depth; i++)
        if (guard->tables[i] == table) luaL_error(L, "json_dump: Table contains itself");
    guard->tables[depth] = table;

    enum { MODE_NONE, MODE_ARRAY, MODE_OBJECT } mode = MODE_NONE;
    json_t*& container = guard->levels[depth];
    lua_Number expected = 1;
    luaL_checkstack(L, 3, "json_dump: Tables nested too deep");
    lua_pushnil(L);
    while (lua_next(L, index)) {
        int key_type = lua_type(L, -2);
        log_message(LOG_TRACE, "json_dump: Got key %s", lua_typename(L, key_type));
        if (key_type == LUA_TNUMBER) {
            lua_Number key = lua_tonumber(L, -2);
            if (mode == MODE_OBJECT)
                luaL_error(L, "json_dump: Numeric key '%f' in non-array table", key);
            if (key != expected)
                luaL_error(L, "json_dump: Non-sequential array: got idx %f, expected %d",
                           key, int(expected));
            if (mode == MODE_NONE) {
                container = json_array();
                if (!container) luaL_error(L, "json_dump: Out of memory");
                mode = MODE_ARRAY;
            }
            log_message(LOG_TRACE, "> Entering recursion, top=%d", lua_gettop(L));
            json_t* value = dump_value(L, lua_gettop(L), guard, depth + 1);
            log_message(LOG_TRACE, "< Left recursion, top=%d", lua_gettop(L));
            json_array_append_new(container, value);
            expected += 1;
        } else if (key_type == LUA_TSTRING) {
            size_t key_length;
            const char* key = lua_tolstring(L, -2, &key_length);
            if (mode == MODE_ARRAY)
                luaL_error(L, "json_dump: String key '%s' in non-object table", key);
            if (mode == MODE_NONE) {
                container = json_object();
                if (!container) luaL_error(L, "json_dump: Out of memory");
                mode = MODE_OBJECT;
            }
            log_message(LOG_TRACE, "> Entering recursion, top=%d", lua_gettop(L));
            json_t* value = dump_value(L, lua_gettop(L), guard, depth + 1);
            log_message(LOG_TRACE, "< Left recursion, top=%d", lua_gettop(L));
            // Refuses (and releases) a refused value or a name that is not UTF-8.
            json_object_setn_new(container, key, key_length, value);
        } else {
            luaL_error(L, "json_dump: Got %s key, expected number or string", lua_typename(L, key_type));
        }
        lua_pop(L, 1);
    }
    if (mode == MODE_NONE) {
        container = json_object();
        if (!container) luaL_error(L, "json_dump: Out of memory");
    }
    json_t* result = container;
    container = nullptr;
    return result;
}

// A new node for the value at index (absolute), or null when jansson refuses
// it (NaN, an infinity, text that is not UTF-8).
json_t* dump_value(lua_State* L, int index, JsonGuard* guard, int depth) {
    int type = lua_type(L, index);
    log_message(LOG_TRACE, "json_dump: Got type %s, top=%d", lua_typename(L, type), lua_gettop(L));
    switch (type) {
    case LUA_TNIL:
        return json_null();
    case LUA_TBOOLEAN:
        return json_boolean(lua_toboolean(L, index));
    case LUA_TNUMBER: {
        lua_Number number = lua_tonumber(L, index);
        // Only numbers inside the 64-bit range can be truncated safely.
        if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
            json_int_t integer = json_int_t(number);
            if (lua_Number(integer) == number) return json_integer(integer);
        }
        return json_real(number);
    }
    case LUA_TSTRING: {
        size_t length;
        const char* text = lua_tolstring(L, index, &length);
        return json_stringn(text, length);
    }
    case LUA_TTABLE:
        return dump_table(L, index, guard, depth);
    default:
        luaL_error(L, "json_dump: Unexpected type %s", lua_typename(L, type));
        return nullptr;
    }
}

}  // namespace

void load_json_buffer(lua_State* L, const char* source, const char* bytes, size_t length) {
    JsonGuard* guard = push_guard(L, 1);
    json_error_t error;
    // Text may carry \u0000, which dumps write for strings with zero bytes.
    guard->levels[0] = json_loadb(bytes, length, JSON_ALLOW_NUL, &error);
    if (!guard->levels[0])
        luaL_error(L, "%s:%d:%d: %s", source, error.line, error.column, error.text);
    push_json_value(L, guard->levels[0]);
    release_guard(guard);
    lua_remove(L, -2);
}

void push_json_text(lua_State* L, int index, size_t flags) {
    // A missing value must be told before the guard takes its place.
    if (lua_type(L, index) == LUA_TNONE)
        luaL_error(L, "json_dump: Unexpected type %s", lua_typename(L, LUA_TNONE));
    index = lua_absindex(L, index);
    JsonGuard* guard = push_guard(L, MAX_JSON_DEPTH + 1);
    json_t* root = dump_value(L, index, guard, 0);
    guard->levels[0] = root;
    guard->text = root ? json_dumps(root, flags) : nullptr;
    if (guard->text)
        lua_pushstring(L, guard->text);
    else
        lua_pushnil(L);
    release_guard(guard);
    lua_remove(L, -2);
}
