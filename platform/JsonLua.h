// JSON text and scripting values, both ways, through jansson's tree.
#pragma once

#include <jansson.h>

#include <cstddef>

struct lua_State;

// Deepest nesting of tables that a dump accepts; a table that contains
// itself is refused before it gets there.
constexpr int MAX_JSON_DEPTH = 1000;

constexpr size_t JSON_DUMP_COMPACT_FLAGS = JSON_COMPACT | JSON_ESCAPE_SLASH;
constexpr size_t JSON_DUMP_PRETTY_FLAGS = JSON_INDENT(2) | JSON_SORT_KEYS | JSON_ESCAPE_SLASH;

// Parses the bytes and pushes their value, or raises "source:line:column: text".
void load_json_buffer(lua_State* L, const char* source, const char* bytes, size_t length);
// Pushes the scripting value of a JSON node (tables for objects and arrays).
void push_json_value(lua_State* L, const json_t* node);
// Pushes the JSON text of the value at index, or nil when jansson writes none
// (the value is not a table); raises "json_dump: ..." for values that have no
// JSON form. A raised error releases whatever was built.
void push_json_text(lua_State* L, int index, size_t flags);
