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

// Lua errors unwind with longjmp: nothing here has a destructor. The parser
// keeps its values on the Lua stack; the writer's text and scratch memory
// live in a guard userdata whose finaliser frees them.
namespace {

// ---------------------------------------------------------------- reading

// Values gathered on the stack before their table is made, so that the
// table is made at its final size; larger containers are filled in chunks.
constexpr int CHUNK = 128;

struct Reader {
    lua_State* L;
    const char* source;
    const unsigned char* p;
    const unsigned char* end;
    const unsigned char* line_start;
    int line;
};

inline bool is_digit(unsigned c) { return c - '0' < 10; }

inline bool is_alpha(unsigned c) { return (c | 0x20) - 'a' < 26; }

// The length of the valid UTF-8 sequence at p (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0.
int utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    unsigned c = p[0];
    if (c < 0x80)
        return 1;
    int n;
    unsigned min, value;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, min = 0x80, value = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, min = 0x800, value = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, min = 0x10000, value = c & 0x07;
    else
        return 0;
    if (end - p < n)
        return 0;
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        value = value << 6 | (p[i] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return n;
}

// Where the token that starts at t ends, for error messages: a string, a
// number, a word, or one character.
const unsigned char* token_end(const unsigned char* t, const unsigned char* end) {
    if (t >= end)
        return t;
    const unsigned char* q = t + 1;
    if (*t == '"') {
        while (q < end && *q != '"')
            q += (*q == '\\' && q + 1 < end) ? 2 : 1;
        return q < end ? q + 1 : end;
    }
    if (*t == '-' || is_digit(*t)) {
        // As far as the number grammar goes: -?(0|[1-9][0-9]*)(.[0-9]*)?([eE][+-]?[0-9]+)?
        q = t + (*t == '-');
        if (q < end && *q == '0')
            ++q;
        else
            while (q < end && is_digit(*q))
                ++q;
        if (q < end && *q == '.')
            for (q += 1; q < end && is_digit(*q);)
                ++q;
        if (q < end && (*q == 'e' || *q == 'E')) {
            const unsigned char* e = q + 1;
            if (e < end && (*e == '+' || *e == '-'))
                ++e;
            if (e < end && is_digit(*e))
                for (q = e; q < end && is_digit(*q);)
                    ++q;
        }
        return q > t ? q : t + 1;
    }
    if (is_alpha(*t)) {
        while (q < end && is_alpha(*q))
            ++q;
        return q;
    }
    int n = utf8_sequence_length(t, end);
    return t + (n > 0 ? n : 1);
}

// Raises "source:line:column: message near 'token'". The column counts
// characters up to the end of the token, as JSON libraries report it.
void fail_at(const Reader& r, const unsigned char* token, const unsigned char* token_last, const char* message) {
    int column = 0;
    for (const unsigned char* q = r.line_start; q < token_last; ++q)
        if ((*q & 0xC0) != 0x80)
            ++column;
    char near_text[40] = "";
    size_t length = size_t(token_last - token);
    if (length > 0 && length <= 20 && !std::memchr(token, 0, length))
        snprintf(near_text, sizeof near_text, " near '%.*s'", int(length), reinterpret_cast<const char*>(token));
    else if (length == 0 && token >= r.end)
        snprintf(near_text, sizeof near_text, " near end of file");
    luaL_error(r.L, "%s:%d:%d: %s%s", r.source, r.line, column, message, near_text);
}

void fail_token(const Reader& r, const char* message) { fail_at(r, r.p, token_end(r.p, r.end), message); }

inline void skip_space(Reader& r) {
    const unsigned char* p = r.p;
    while (p < r.end) {
        unsigned c = *p;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
        } else if (c == '\n') {
            ++p;
            ++r.line;
            r.line_start = p;
        } else {
            break;
        }
    }
    r.p = p;
}

// 1 for the bytes that end the plain run of a string: the quote, the
// backslash, control characters and the start of a multi-byte character.
struct StringClasses {
    unsigned char special[256];
    constexpr StringClasses() : special() {
        for (int c = 0; c < 256; ++c)
            special[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    }
};
constexpr StringClasses STRING_CLASSES;

int hex_value(const unsigned char* p) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned c = p[i];
        int digit = is_digit(c) ? int(c - '0') : ((c | 0x20) - 'a' < 6 ? int((c | 0x20) - 'a' + 10) : -1);
        if (digit < 0)
            return -1;
        value = value << 4 | digit;
    }
    return value;
}

void add_utf8(luaL_Buffer* b, unsigned cp) {
    char out[4];
    int n;
    if (cp < 0x80)
        out[0] = char(cp), n = 1;
    else if (cp < 0x800)
        out[0] = char(0xC0 | cp >> 6), out[1] = char(0x80 | (cp & 0x3F)), n = 2;
    else if (cp < 0x10000)
        out[0] = char(0xE0 | cp >> 12), out[1] = char(0x80 | (cp >> 6 & 0x3F)), out[2] = char(0x80 | (cp & 0x3F)),
        n = 3;
    else
        out[0] = char(0xF0 | cp >> 18), out[1] = char(0x80 | (cp >> 12 & 0x3F)), out[2] = char(0x80 | (cp >> 6 & 0x3F)),
        out[3] = char(0x80 | (cp & 0x3F)), n = 4;
    luaL_addlstring(b, out, size_t(n));
}

// Checks the byte at q inside a string that starts at open (its quote):
// advances over a valid multi-byte character, raises for anything else.
const unsigned char* string_byte(const Reader& r, const unsigned char* open, const unsigned char* q) {
    if (q >= r.end)
        fail_at(r, open, q, "premature end of input");
    if (*q >= 0x80) {
        int n = utf8_sequence_length(q, r.end);
        if (n == 0) {
            char message[40];
            snprintf(message, sizeof message, "unable to decode byte 0x%x", *q);
            fail_at(r, q + 1, q + 1, message);
        }
        return q + n;
    }
    char message[40];
    snprintf(message, sizeof message, "control character 0x%x", *q);
    fail_at(r, open, q + 1, message);
    return q;
}

// The rest of a string from q, its first backslash, decoded into a buffer.
// Kept out of line: the buffer is large, and parse_value recurses.
__attribute__((noinline)) void parse_escaped_string(Reader& r, const unsigned char* open, const unsigned char* q,
                                                    bool is_key) {
    const unsigned char* start = open + 1;
    const unsigned char* end = r.end;
    luaL_Buffer b;
    luaL_buffinit(r.L, &b);
    luaL_addlstring(&b, reinterpret_cast<const char*>(start), size_t(q - start));
    for (;;) {
        const unsigned char* run = q;
        while (q < end && !STRING_CLASSES.special[*q])
            ++q;
        if (q > run)
            luaL_addlstring(&b, reinterpret_cast<const char*>(run), size_t(q - run));
        if (q < end && *q == '"')
            break;
        if (q >= end || *q != '\\') {
            const unsigned char* next = string_byte(r, open, q);
            luaL_addlstring(&b, reinterpret_cast<const char*>(q), size_t(next - q));
            q = next;
            continue;
        }
        if (end - q < 2)
            fail_at(r, open, end, "premature end of input");
        unsigned char c = q[1];
        q += 2;
        switch (c) {
        case '"':
        case '\\':
        case '/': luaL_addchar(&b, char(c)); continue;
        case 'b': luaL_addchar(&b, '\b'); continue;
        case 'f': luaL_addchar(&b, '\f'); continue;
        case 'n': luaL_addchar(&b, '\n'); continue;
        case 'r': luaL_addchar(&b, '\r'); continue;
        case 't': luaL_addchar(&b, '\t'); continue;
        case 'u': break;
        default: fail_at(r, open, q, "invalid escape");
        }
        int unit = end - q >= 4 ? hex_value(q) : -1;
        if (unit < 0)
            fail_at(r, open, std::min(q + 4, end), "invalid escape");
        q += 4;
        unsigned cp = unsigned(unit);
        char message[48];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            int low = end - q >= 6 && q[0] == '\\' && q[1] == 'u' ? hex_value(q + 2) : -1;
            if (low < 0xDC00 || low > 0xDFFF) {
                if (low >= 0)
                    snprintf(message, sizeof message, "invalid Unicode '\\u%04X\\u%04X'", cp, unsigned(low));
                else
                    snprintf(message, sizeof message, "invalid Unicode '\\u%04X'", cp);
                fail_at(r, open, q, message);
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unsigned(low) - 0xDC00);
            q += 6;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            snprintf(message, sizeof message, "invalid Unicode '\\u%04X'", cp);
            fail_at(r, open, q, message);
        } else if (cp == 0 && is_key) {
            fail_at(r, open, q, "NUL byte in object key not supported");
        }
        add_utf8(&b, cp);
    }
    r.p = q + 1;
    luaL_pushresult(&b);
}

// The string at r.p (its opening quote), pushed; a key may not hold "\u0000".
void parse_string(Reader& r, bool is_key) {
    const unsigned char* open = r.p;
    const unsigned char* start = open + 1;
    const unsigned char* q = start;
    const unsigned char* end = r.end;
    for (;;) {
        while (q < end && !STRING_CLASSES.special[*q])
            ++q;
        if (q < end && *q == '"') {
            lua_pushlstring(r.L, reinterpret_cast<const char*>(start), size_t(q - start));
            r.p = q + 1;
            return;
        }
        if (q < end && *q == '\\')
            break;
        q = string_byte(r, open, q);
    }

    parse_escaped_string(r, open, q, is_key);
}

const double POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A number token at r.p, pushed. Integers keep their value (the nearest
// number beyond 2^53); reals are rounded as strtod rounds them.
void parse_number(Reader& r) {
    const unsigned char* start = r.p;
    const unsigned char* q = start;
    const unsigned char* end = r.end;
    bool negative = *q == '-';
    if (negative)
        ++q;
    if (q >= end || !is_digit(*q))
        fail_at(r, start, q, "invalid token");
    uint64_t mantissa = 0;
    int digits = 0;     // significant digits in the mantissa
    int exponent = 0;   // of ten, applied to the mantissa
    bool exact = true;  // the mantissa holds every significant digit
    auto add_digit = [&](unsigned d) {
        if (mantissa == 0 && d == 0)
            return;
        if (digits < 19) {
            mantissa = mantissa * 10 + d;
            ++digits;
        } else {
            exact = false;
        }
    };
    const unsigned char* int_start = q;
    if (*q == '0') {
        ++q;
        if (q < end && is_digit(*q))
            fail_at(r, start, q + 1, "invalid token");
    } else {
        while (q < end && is_digit(*q))
            add_digit(unsigned(*q++ - '0'));
    }
    size_t int_digits = size_t(q - int_start);
    bool is_real = false;
    if (q < end && *q == '.') {
        ++q;
        if (q >= end || !is_digit(*q))
            fail_at(r, start, q, "invalid token");
        while (q < end && is_digit(*q)) {
            add_digit(unsigned(*q++ - '0'));
            // Past that many digits the mantissa is not exact anyway.
            if (exponent > -1000)
                --exponent;
            else
                exact = false;
        }
        is_real = true;
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        bool negative_exponent = q < end && *q == '-';
        if (q < end && (*q == '+' || *q == '-'))
            ++q;
        if (q >= end || !is_digit(*q))
            fail_at(r, start, q, "invalid token");
        int value = 0;
        while (q < end && is_digit(*q)) {
            if (value < 100000)
                value = value * 10 + (*q - '0');
            ++q;
        }
        exponent += negative_exponent ? -value : value;
        is_real = true;
    }
    r.p = q;

    if (!is_real) {
        // Beyond 19 digits a 64-bit integer overflows for sure.
        uint64_t limit = negative ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
        uint64_t value = 0;
        bool overflow = int_digits > 19;
        for (const unsigned char* d = int_start; !overflow && d < q; ++d) {
            unsigned digit = unsigned(*d - '0');
            overflow = value > (limit - digit) / 10;
            value = value * 10 + digit;
        }
        if (overflow)
            fail_at(r, start, q, negative ? "too big negative integer" : "too big integer");
        int64_t integer = negative ? int64_t(0 - value) : int64_t(value);
        lua_pushnumber(r.L, lua_Number(integer));
        return;
    }
    double value;
    if (exact && mantissa <= (uint64_t(1) << 53) && exponent >= -22 && exponent <= 22) {
        // Both factors are exact, so the one operation rounds correctly.
        value = exponent < 0 ? double(mantissa) / POWERS_OF_TEN[-exponent] : double(mantissa) * POWERS_OF_TEN[exponent];
        if (negative)
            value = -value;
    } else {
        // strtod needs a terminated copy; the token may be long.
        size_t length = size_t(q - start);
        lua_pushlstring(r.L, reinterpret_cast<const char*>(start), length);
        value = strtod(lua_tostring(r.L, -1), nullptr);
        lua_pop(r.L, 1);
    }
    if (std::isinf(value))
        fail_at(r, start, q, "real number overflow");
    lua_pushnumber(r.L, value);
}

// A word at r.p: true, false or null (pushed as nil).
void parse_word(Reader& r) {
    const unsigned char* start = r.p;
    const unsigned char* q = start;
    while (q < r.end && is_alpha(*q))
        ++q;
    size_t length = size_t(q - start);
    const char* word = reinterpret_cast<const char*>(start);
    if (length == 4 && std::memcmp(word, "true", 4) == 0)
        lua_pushboolean(r.L, 1);
    else if (length == 5 && std::memcmp(word, "false", 5) == 0)
        lua_pushboolean(r.L, 0);
    else if (length == 4 && std::memcmp(word, "null", 4) == 0)
        lua_pushnil(r.L);
    else
        fail_at(r, start, q, "invalid token");
    r.p = q;
}

void parse_value(Reader& r, int depth);

// The gathered elements above base (the table at base + 1 once made) go
// into the table, making it first.
void flush_array(lua_State* L, int base, bool& made, int& count, int& pending, bool last) {
    if (!made) {
        lua_createtable(L, last ? pending : CHUNK, 0);
        lua_insert(L, base + 1);
        made = true;
    }
    for (int i = pending; i > 0; --i) {
        if (lua_isnil(L, -1))
            lua_pop(L, 1);  // a null leaves a hole
        else
            lua_rawseti(L, base + 1, count + i);
    }
    count += pending;
    pending = 0;
}

// The gathered key and value pairs, in document order (a later name wins).
void flush_object(lua_State* L, int base, bool& made, int& pending) {
    if (!made) {
        lua_createtable(L, 0, pending);
        lua_insert(L, base + 1);
        made = true;
    }
    int table = base + 1;
    for (int k = table + 1; k < table + 1 + 2 * pending; k += 2) {
        if (lua_isnil(L, k + 1)) {
            // A null member is absent, also when an earlier one had its name.
            lua_pushvalue(L, k);
            lua_rawget(L, table);
            bool present = !lua_isnil(L, -1);
            lua_pop(L, 1);
            if (!present)
                continue;
        }
        lua_pushvalue(L, k);
        lua_pushvalue(L, k + 1);
        lua_rawset(L, table);
    }
    lua_settop(L, table);
    pending = 0;
}

void parse_array(Reader& r, int depth) {
    if (depth > MAX_JSON_LOAD_DEPTH)
        fail_token(r, "maximum parsing depth reached");
    lua_State* L = r.L;
    ++r.p;
    skip_space(r);
    if (r.p < r.end && *r.p == ']') {
        ++r.p;
        lua_createtable(L, 0, 0);
        return;
    }
    int base = lua_gettop(L);
    bool made = false;
    int count = 0, pending = 0;
    for (;;) {
        if (r.p >= r.end)
            fail_token(r, "']' expected");
        if (pending == 0)
            luaL_checkstack(L, CHUNK + 8, "JSON nesting too deep");
        parse_value(r, depth);
        if (++pending == CHUNK)
            flush_array(L, base, made, count, pending, false);
        skip_space(r);
        if (r.p >= r.end || *r.p != ',')
            break;
        ++r.p;
        skip_space(r);
    }
    if (r.p >= r.end || *r.p != ']')
        fail_token(r, "']' expected");
    ++r.p;
    flush_array(L, base, made, count, pending, true);
}

void parse_object(Reader& r, int depth) {
    if (depth > MAX_JSON_LOAD_DEPTH)
        fail_token(r, "maximum parsing depth reached");
    lua_State* L = r.L;
    ++r.p;
    skip_space(r);
    if (r.p < r.end && *r.p == '}') {
        ++r.p;
        lua_createtable(L, 0, 0);
        return;
    }
    int base = lua_gettop(L);
    bool made = false;
    int pending = 0;
    for (;;) {
        if (r.p >= r.end || *r.p != '"')
            fail_token(r, "string or '}' expected");
        if (pending == 0)
            luaL_checkstack(L, 2 * CHUNK + 8, "JSON nesting too deep");
        parse_string(r, true);
        skip_space(r);
        if (r.p >= r.end || *r.p != ':')
            fail_token(r, "':' expected");
        ++r.p;
        skip_space(r);
        parse_value(r, depth);
        if (++pending == CHUNK)
            flush_object(L, base, made, pending);
        skip_space(r);
        if (r.p >= r.end || *r.p != ',')
            break;
        ++r.p;
        skip_space(r);
    }
    if (r.p >= r.end || *r.p != '}')
        fail_token(r, "'}' expected");
    ++r.p;
    if (pending > 0 || !made)
        flush_object(L, base, made, pending);
}

// Pushes the value at r.p (white space already skipped).
void parse_value(Reader& r, int depth) {
    if (r.p >= r.end)
        fail_token(r, "unexpected token");
    switch (*r.p) {
    case '{': parse_object(r, depth + 1); return;
    case '[': parse_array(r, depth + 1); return;
    case '"': parse_string(r, false); return;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': parse_number(r); return;
    case ']':
    case '}':
    case ',':
    case ':': fail_token(r, "unexpected token"); return;
    default:
        if (is_alpha(*r.p)) {
            parse_word(r);
            return;
        }
        fail_token(r, "invalid token");
    }
}

// ---------------------------------------------------------------- writing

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

namespace {

struct Document {
    const char* source;
    const unsigned char* begin;
    size_t length;
};

int parse_document(lua_State* L) {
    const Document* d = static_cast<const Document*>(lua_touserdata(L, 1));
    Reader r{L, d->source, d->begin, d->begin + d->length, d->begin, 1};
    skip_space(r);
    if (r.p >= r.end || (*r.p != '[' && *r.p != '{'))
        fail_token(r, "'[' or '{' expected");
    luaL_checkstack(L, 4, "JSON nesting too deep");
    parse_value(r, 0);
    skip_space(r);
    if (r.p < r.end)
        fail_token(r, "end of file expected");
    return 1;
}

}  // namespace

void load_json_buffer(lua_State* L, const char* source, const char* bytes, size_t length) {
    Document d{source, reinterpret_cast<const unsigned char*>(bytes), length};
    luaL_checkstack(L, 2, "JSON nesting too deep");
    lua_pushcfunction(L, parse_document);
    lua_pushlightuserdata(L, &d);
    // The load makes nothing but the growing tree, which every collector
    // step would walk again: the collector rests until the load is over and
    // then runs as the script had it.
    bool collecting = lua_gc(L, LUA_GCISRUNNING, 0) != 0;
    if (collecting)
        lua_gc(L, LUA_GCSTOP, 0);
    int status = lua_pcall(L, 1, 1, 0);
    if (collecting)
        lua_gc(L, LUA_GCRESTART, 0);
    if (status == LUA_OK)
        return;
    // The parser ran one level down: its messages get the script's position
    // here, as a direct raise would have given them.
    if (status == LUA_ERRRUN && lua_type(L, -1) == LUA_TSTRING) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    lua_error(L);
}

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
