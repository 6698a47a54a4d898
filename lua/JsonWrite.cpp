// Scripting values into JSON text: a writer that walks the Lua tables.
#include "lua/JsonLua.h"

#include <lua.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lua/core/LuaType.h"

namespace talvik {

// Lua errors unwind with longjmp: nothing here has a destructor. The
// writer's text and scratch memory live in a guard userdata whose finaliser
// frees them.
namespace {

struct KeyRef {
    const char* text;
    size_t length;
};

// The text being written, the tables being converted (by depth, to find a
// table inside itself) and the member names being sorted for PRETTY.
struct JsonGuard {
    char* text;
    size_t size;
    size_t capacity;
    KeyRef* keys;
    size_t key_count;
    size_t key_capacity;
    const void* tables[MAX_JSON_DEPTH + 1];
};

void release_guard(JsonGuard* guard) {
    free(guard->text);
    guard->text = nullptr;
    free(guard->keys);
    guard->keys = nullptr;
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

struct Writer {
    lua_State* L;
    JsonGuard* guard;
    bool pretty;
};

// Room for n more bytes; returns where they go.
char* reserve(Writer& w, size_t n) {
    JsonGuard* g = w.guard;
    if (g->capacity - g->size < n) {
        size_t capacity = std::max(g->capacity * 2, g->size + n + 4096);
        char* text = static_cast<char*>(realloc(g->text, capacity));
        if (!text)
            luaL_error(w.L, "not enough memory");
        g->text = text;
        g->capacity = capacity;
    }
    return g->text + g->size;
}

inline void put(Writer& w, const char* bytes, size_t n) {
    std::memcpy(reserve(w, n), bytes, n);
    w.guard->size += n;
}

inline void put_char(Writer& w, char c) {
    *reserve(w, 1) = c;
    w.guard->size += 1;
}

// What a byte of a string needs: 0 nothing, 1 an escape, 2 a check as the
// start of a multi-byte character.
struct EscapeClasses {
    unsigned char kind[256];
    constexpr EscapeClasses() : kind() {
        for (int c = 0; c < 256; ++c)
            kind[c] = (c < 0x20 || c == '"' || c == '\\' || c == '/') ? 1 : (c >= 0x80 ? 2 : 0);
    }
};
constexpr EscapeClasses ESCAPE_CLASSES;

// Writes the string quoted and escaped; false (nothing kept) when it is not UTF-8.
bool write_string(Writer& w, const char* text, size_t length) {
    size_t mark = w.guard->size;
    // Plain bytes need one byte each; an escape takes up to 6, reserved as met.
    char* out = reserve(w, length + 2);
    *out++ = '"';
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + length;
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && ESCAPE_CLASSES.kind[*p] == 0)
            ++p;
        std::memcpy(out, run, size_t(p - run));
        out += p - run;
        if (p >= end)
            break;
        unsigned c = *p;
        if (ESCAPE_CLASSES.kind[c] == 2) {
            int n = utf8_sequence_length(p, end);
            if (n == 0) {
                w.guard->size = mark;
                return false;
            }
            std::memcpy(out, p, size_t(n));
            out += n;
            p += n;
            continue;
        }
        // Keep the room for the rest of the text while growing.
        w.guard->size = size_t(out - w.guard->text);
        out = reserve(w, 6 + size_t(end - p) + 1);
        *out++ = '\\';
        switch (c) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '/': *out++ = '/'; break;
        case '\b': *out++ = 'b'; break;
        case '\f': *out++ = 'f'; break;
        case '\n': *out++ = 'n'; break;
        case '\r': *out++ = 'r'; break;
        case '\t': *out++ = 't'; break;
        default:
            static const char HEX[] = "0123456789ABCDEF";
            out[0] = 'u', out[1] = '0', out[2] = '0', out[3] = HEX[c >> 4], out[4] = HEX[c & 15];
            out += 5;
        }
        ++p;
    }
    *out++ = '"';
    w.guard->size = size_t(out - w.guard->text);
    return true;
}

// Writes the number; false for NaN and the infinities, which JSON lacks.
bool write_number(Writer& w, lua_Number number) {
    if (!std::isfinite(number))
        return false;
    char* out = reserve(w, 32);
    // Numbers that are whole and inside the 64-bit range are integers.
    if (number >= -9223372036854775808.0 && number < 9223372036854775808.0) {
        int64_t integer = int64_t(number);
        if (lua_Number(integer) == number) {
            w.guard->size += size_t(std::to_chars(out, out + 32, integer).ptr - out);
            return true;
        }
    }
    // 17 significant digits, as printf's %.17g writes them, with ".0" for a
    // whole number and the exponent without "+" and leading zeros.
    char* end = std::to_chars(out, out + 30, number, std::chars_format::general, 17).ptr;
    char* e = static_cast<char*>(std::memchr(out, 'e', size_t(end - out)));
    if (!e && !std::memchr(out, '.', size_t(end - out))) {
        *end++ = '.';
        *end++ = '0';
    }
    if (e) {
        char* digits = e + 1;
        if (*digits == '-')
            ++digits;
        char* first = digits;
        if (*first == '+')
            ++first;
        while (first + 1 < end && *first == '0')
            ++first;
        if (first != digits) {
            std::memmove(digits, first, size_t(end - first));
            end -= first - digits;
        }
    }
    w.guard->size += size_t(end - out);
    return true;
}

void newline(Writer& w, int depth) {
    char* out = reserve(w, 1 + 2 * size_t(depth));
    *out = '\n';
    std::memset(out + 1, ' ', 2 * size_t(depth));
    w.guard->size += 1 + 2 * size_t(depth);
}

bool write_value(Writer& w, int index, int depth);

// One element or member: the separator, then the value; everything is taken
// back when the value is refused.
void write_item(Writer& w, int index, int depth, int& written, const char* key, size_t key_length) {
    size_t mark = w.guard->size;
    if (written > 0)
        put_char(w, ',');
    if (w.pretty)
        newline(w, depth + 1);
    bool kept = true;
    if (key) {
        kept = write_string(w, key, key_length);
        if (kept)
            put(w, w.pretty ? ": " : ":", w.pretty ? 2 : 1);
    }
    // The value is converted also under a refused name: its faults still raise.
    kept = write_value(w, index, depth + 1) && kept;
    if (kept)
        ++written;
    else
        w.guard->size = mark;
}

void close_container(Writer& w, int depth, int written, char bracket) {
    if (w.pretty && written > 0)
        newline(w, depth);
    put_char(w, bracket);
}

// The array's elements from first on by raw index, once its keys are known
// to be exactly 1..n.
void write_elements_from(Writer& w, int table, int depth, int first, int n, int& written) {
    for (int i = first; i <= n; ++i) {
        lua_rawgeti(w.L, table, i);
        write_item(w, lua_gettop(w.L), depth, written, nullptr, 0);
        lua_pop(w.L, 1);
    }
}

// The number of keys when they are exactly 1..n, else -1.
int sequence_length(lua_State* L, int table) {
    lua_Number count = 0, largest = 0;
    lua_pushnil(L);
    while (lua_next(L, table)) {
        lua_pop(L, 1);
        if (lua_type(L, -1) != LUA_TNUMBER) {
            lua_pop(L, 1);
            return -1;
        }
        lua_Number key = lua_tonumber(L, -1);
        if (!(key >= 1 && key <= 2147483647.0) || key != std::floor(key)) {
            lua_pop(L, 1);
            return -1;
        }
        largest = std::max(largest, key);
        count += 1;
    }
    return largest == count ? int(count) : -1;
}

// A name with its zero bytes shown as \0, for the message that refuses it.
const char* printable_key(lua_State* L, const char* key, size_t length) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (size_t i = 0; i < length; ++i) {
        if (key[i] == '\0')
            luaL_addstring(&b, "\\0");
        else
            luaL_addchar(&b, key[i]);
    }
    luaL_pushresult(&b);
    return lua_tostring(L, -1);
}

const char* check_key(lua_State* L, int key_index, size_t* length) {
    const char* key = lua_tolstring(L, key_index, length);
    if (std::memchr(key, 0, *length))
        luaL_error(L, "json_dump: Key '%s' holds a zero byte", printable_key(L, key, *length));
    return key;
}

// The member names of the object at table, sorted by their bytes, into the
// guard's name stack from mark on.
void gather_sorted_keys(Writer& w, int table) {
    lua_State* L = w.L;
    JsonGuard* g = w.guard;
    size_t mark = g->key_count;
    lua_pushnil(L);
    while (lua_next(L, table)) {
        lua_pop(L, 1);
        int type = lua_type(L, -1);
        if (type == LUA_TNUMBER)
            luaL_error(L, "json_dump: Numeric key '%f' in non-array table", lua_tonumber(L, -1));
        if (type != LUA_TSTRING)
            luaL_error(L, "json_dump: Got %s key, expected number or string", lua_typename(L, type));
        if (g->key_count == g->key_capacity) {
            size_t capacity = std::max<size_t>(64, g->key_capacity * 2);
            KeyRef* keys = static_cast<KeyRef*>(realloc(g->keys, capacity * sizeof(KeyRef)));
            if (!keys)
                luaL_error(L, "not enough memory");
            g->keys = keys;
            g->key_capacity = capacity;
        }
        KeyRef& ref = g->keys[g->key_count++];
        // The text stays valid: the table holds the key and nothing runs.
        ref.text = check_key(L, -1, &ref.length);
    }
    std::sort(g->keys + mark, g->keys + g->key_count, [](const KeyRef& a, const KeyRef& b) {
        int order = std::memcmp(a.text, b.text, std::min(a.length, b.length));
        return order != 0 ? order < 0 : a.length < b.length;
    });
}

void write_object_sorted(Writer& w, int table, int depth) {
    lua_State* L = w.L;
    size_t mark = w.guard->key_count;
    gather_sorted_keys(w, table);
    put_char(w, '{');
    int written = 0;
    for (size_t i = mark; i < w.guard->key_count; ++i) {
        KeyRef key = w.guard->keys[i];
        lua_pushlstring(L, key.text, key.length);
        lua_rawget(L, table);
        write_item(w, lua_gettop(L), depth, written, key.text, key.length);
        lua_pop(L, 1);
    }
    w.guard->key_count = mark;
    close_container(w, depth, written, '}');
}

void write_table(Writer& w, int table, int depth) {
    lua_State* L = w.L;
    if (depth >= MAX_JSON_DEPTH)
        luaL_error(L, "json_dump: Tables nested deeper than %d levels", MAX_JSON_DEPTH);
    const void* self = lua_topointer(L, table);
    for (int i = 0; i < depth; i++)
        if (w.guard->tables[i] == self)
            luaL_error(L, "json_dump: Table contains itself");
    w.guard->tables[depth] = self;
    luaL_checkstack(L, 4, "json_dump: Tables nested too deep");

    lua_pushnil(L);
    if (!lua_next(L, table)) {
        put(w, "{}", 2);
        return;
    }
    int key_type = lua_type(L, -2);
    if (key_type == LUA_TSTRING) {
        if (w.pretty) {
            lua_pop(L, 2);
            write_object_sorted(w, table, depth);
            return;
        }
        put_char(w, '{');
        int written = 0;
        do {
            int type = lua_type(L, -2);
            if (type == LUA_TNUMBER)
                luaL_error(L, "json_dump: Numeric key '%f' in non-array table", lua_tonumber(L, -2));
            if (type != LUA_TSTRING)
                luaL_error(L, "json_dump: Got %s key, expected number or string", lua_typename(L, type));
            size_t length;
            const char* key = check_key(L, -2, &length);
            write_item(w, lua_gettop(L), depth, written, key, length);
            lua_pop(L, 1);
        } while (lua_next(L, table));
        put_char(w, '}');
        return;
    }
    if (key_type != LUA_TNUMBER)
        luaL_error(L, "json_dump: Got %s key, expected number or string", lua_typename(L, key_type));

    // An array: the keys come in order from the array part; keys 1..n kept
    // in the hash part come in any order and are then read by index.
    put_char(w, '[');
    int written = 0;
    int expected = 1;
    do {
        int type = lua_type(L, -2);
        if (type == LUA_TSTRING)
            luaL_error(L, "json_dump: String key '%s' in non-object table", lua_tostring(L, -2));
        if (type != LUA_TNUMBER)
            luaL_error(L, "json_dump: Got %s key, expected number or string", lua_typename(L, type));
        lua_Number key = lua_tonumber(L, -2);
        if (key != expected) {
            lua_pop(L, 2);
            int n = sequence_length(L, table);
            if (n < expected)
                luaL_error(L, "json_dump: Non-sequential array: got idx %f, expected %d", key, expected);
            write_elements_from(w, table, depth, expected, n, written);
            close_container(w, depth, written, ']');
            return;
        }
        write_item(w, lua_gettop(L), depth, written, nullptr, 0);
        ++expected;
        lua_pop(L, 1);
    } while (lua_next(L, table));
    close_container(w, depth, written, ']');
}

// Writes the value at index (absolute); false when JSON has no form for it
// and it is left out (NaN, an infinity, text that is not UTF-8).
bool write_value(Writer& w, int index, int depth) {
    lua_State* L = w.L;
    int type = lua_type(L, index);
    switch (type) {
    case LUA_TNIL: put(w, "null", 4); return true;
    case LUA_TBOOLEAN:
        if (lua_toboolean(L, index))
            put(w, "true", 4);
        else
            put(w, "false", 5);
        return true;
    case LUA_TNUMBER: return write_number(w, lua_tonumber(L, index));
    case LUA_TSTRING: {
        size_t length;
        const char* text = lua_tolstring(L, index, &length);
        return write_string(w, text, length);
    }
    case LUA_TTABLE: write_table(w, index, depth); return true;
    default: luaL_error(L, "json_dump: Unexpected type %s", lua_typename(L, type)); return false;
    }
}

}  // namespace

void push_json_text(lua_State* L, int index, JsonStyle style) {
    int type = lua_type(L, index);
    // Only a table has a text; other values that JSON can hold give nil.
    if (type == LUA_TNIL || type == LUA_TBOOLEAN || type == LUA_TNUMBER || type == LUA_TSTRING) {
        lua_pushnil(L);
        return;
    }
    if (type != LUA_TTABLE)
        luaL_error(L, "json_dump: Unexpected type %s", lua_typename(L, type));
    index = lua_absindex(L, index);
    JsonGuard* guard = static_cast<JsonGuard*>(push_record(L, JSON_GUARD_KIND, sizeof(JsonGuard)));
    Writer w{L, guard, style == JsonStyle::PRETTY};
    write_table(w, index, 0);
    lua_pushlstring(L, guard->text, guard->size);
    release_guard(guard);
    lua_remove(L, -2);
}

}  // namespace talvik
