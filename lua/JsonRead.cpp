// JSON text into scripting values: a parser that builds the Lua values as it
// reads, on the Lua stack.
#include "lua/JsonLua.h"
#include "lua/core/LuaType.h"

#include <lua.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace talvik {

// Lua errors unwind with longjmp: nothing here has a destructor. The parser
// keeps its values on the Lua stack.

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

namespace {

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
    // then runs as the script had it. So no finaliser runs either, to
    // replace the archive file whose bytes are being read.
    int status = pcall_collector_resting(L, 1, 1);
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

}  // namespace talvik
