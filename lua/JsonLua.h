// JSON text and scripting values, both ways: a parser that builds the Lua
// values as it reads (JsonRead.cpp), and a writer that walks the Lua tables
// (JsonWrite.cpp).
#pragma once

#include <cstddef>

struct lua_State;

namespace talvik {

// Deepest nesting of tables that a dump accepts; a table that contains
// itself is refused before it gets there.
constexpr int MAX_JSON_DEPTH = 1000;
// Deepest nesting of arrays and objects that a load accepts.
constexpr int MAX_JSON_LOAD_DEPTH = 2048;

// COMPACT: one line, no blanks. PRETTY: one member or element per line,
// indented by 2 per level, members sorted by name. Both write "/" as "\/"
// and leave non-ASCII text as UTF-8.
enum class JsonStyle { COMPACT, PRETTY };

// Parses the bytes and pushes their value, or raises "source:line:column: text".
// The top level must be an object or an array; null members are left out.
void load_json_buffer(lua_State* L, const char* source, const char* bytes, size_t length);
// Pushes the JSON text of the value at index, or nil when the value is not a
// table; raises "json_dump: ..." for values that have no JSON form.
void push_json_text(lua_State* L, int index, JsonStyle style);

// The length of the valid UTF-8 sequence at p (no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0: what the reader takes in a
// string and the writer lets out.
int utf8_sequence_length(const unsigned char* p, const unsigned char* end);

}  // namespace talvik
