/*
 * Runs a Lua chunk in a state of its own and copies the table it returns into plain C++
 * structures, which then answer lookups by name. load_api starts read_description in a protected
 * call; that walks the root table section by section, and the signature strings it meets go
 * through parse_params. The text is copied into std::string, so nothing refers to the Lua state
 * once it is closed. builtin_api does this once and hands out the same Api from then on.
 */
#include "tools/dev/ApiModel.h"

#include <lua.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Log.h"

extern const char* const TALVIK_API_SOURCE;
extern const unsigned TALVIK_API_SOURCE_SIZE;

namespace talvik {

namespace {

const char* const LUA_TYPES[] = {"nil",      "boolean", "number",        "integer",  "string", "table",
                                 "function", "any",     "lightuserdata", "userdata", "thread"};

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\n");
    // Blank text has to return here, since substr would throw with npos as its start. For " a b "
    // the bounds are 1 and 3, which leaves 3 characters.
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\n");
    return s.substr(b, e - b + 1);
}

// Reading runs in protected mode, and C++ objects live in its frames: only
// raw reads of values already checked to be tables are made, which cannot
// raise (but for lack of memory, which ends the tool anyway).
std::string string_at(lua_State* L, int table, int index) {
    lua_rawgeti(L, table, index);
    // Numbers pass lua_isstring too and are converted in the stack copy, not in the table; other
    // values read as "". Lua owns the characters, so they are copied before the pop.
    std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return value;
}

// table must be an absolute index: the key is pushed before lua_rawget uses it, so -1 would mean
// the key itself.
std::string string_field(lua_State* L, int table, const char* name) {
    lua_pushstring(L, name);
    lua_rawget(L, table);
    std::string value = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
    return value;
}

// A missing key is nil and reads as false; by Lua's rules even 0 and "" count as true.
bool bool_field(lua_State* L, int table, const char* name) {
    lua_pushstring(L, name);
    lua_rawget(L, table);
    bool value = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

std::vector<std::string> string_list(lua_State* L, int table) {
    std::vector<std::string> out;
    // An optional entry can be passed unchecked: nil gives an empty list.
    if (!lua_istable(L, table))
        return out;
    int n = int(lua_rawlen(L, table));
    for (int i = 1; i <= n; i++)
        out.push_back(string_at(L, table, i));
    return out;
}

// {name, type, doc} triples.
std::vector<ApiField> field_list(lua_State* L, int table) {
    std::vector<ApiField> out;
    if (!lua_istable(L, table))
        return out;
    int n = int(lua_rawlen(L, table));
    for (int i = 1; i <= n; i++) {
        lua_rawgeti(L, table, i);
        int entry = lua_gettop(L);
        // Entries that are not tables are skipped, but still popped, so the stack does not grow
        // with the list.
        if (lua_istable(L, entry))
            out.push_back({string_at(L, entry, 1), string_at(L, entry, 2), string_at(L, entry, 3)});
        lua_pop(L, 1);
    }
    return out;
}

// Positions 1 to 4 hold the name, arguments, results and doc; the rest are named keys. entry must
// be absolute, because values are pushed above it.
ApiFunction read_function(lua_State* L, int entry) {
    ApiFunction fn;
    fn.name = string_at(L, entry, 1);
    fn.args = parse_params(string_at(L, entry, 2));
    fn.results = parse_params(string_at(L, entry, 3));
    fn.doc = string_at(L, entry, 4);
    lua_pushliteral(L, "raises");
    lua_rawget(L, entry);
    fn.raises = string_list(L, lua_gettop(L));
    lua_pop(L, 1);
    fn.dot = bool_field(L, entry, "dot");
    fn.meta = bool_field(L, entry, "meta");
    return fn;
}

// Modules and classes share this reader and differ in the key that lists their functions, which
// the caller passes.
ApiTable read_table(lua_State* L, int entry, const char* functions_key) {
    ApiTable t;
    t.name = string_field(L, entry, "name");
    t.registry = string_field(L, entry, "registry");
    t.doc = string_field(L, entry, "doc");
    t.internal = bool_field(L, entry, "internal");
    lua_pushliteral(L, "fields");
    lua_rawget(L, entry);
    t.fields = field_list(L, lua_gettop(L));
    lua_pop(L, 1);
    lua_pushstring(L, functions_key);
    lua_rawget(L, entry);
    int list = lua_gettop(L);
    if (lua_istable(L, list)) {
        int n = int(lua_rawlen(L, list));
        for (int i = 1; i <= n; i++) {
            lua_rawgeti(L, list, i);
            if (lua_istable(L, -1))
                t.functions.push_back(read_function(L, lua_gettop(L)));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return t;
}

// Carries load_api's arguments through lua_pcall as one light userdata. It owns nothing, so what
// it points to must outlive that call.
struct ReadJob {
    const char* source;
    size_t size;
    const char* chunk_name;
    Api* api;
};

int read_description(lua_State* L) {
    ReadJob* job = static_cast<ReadJob*>(lua_touserdata(L, 1));
    // Errors in compiling or running the chunk unwind to the lua_pcall in load_api. They are
    // raised before this frame holds any C++ object whose destructor a jump could skip.
    if (luaL_loadbuffer(L, job->source, job->size, job->chunk_name) != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, 1);
    if (!lua_istable(L, -1))
        return luaL_error(L, "the description must return a table");
    int root = lua_gettop(L);
    Api& api = *job->api;

    lua_getfield(L, root, "enums");
    int enums = lua_gettop(L);
    // A section left out is nil, whose raw length is 0, so the loop does not run.
    for (int i = 1; i <= int(lua_rawlen(L, enums)); i++) {
        lua_rawgeti(L, enums, i);
        int e = lua_gettop(L);
        if (!lua_istable(L, e)) {
            lua_pop(L, 1);
            continue;
        }
        ApiEnum en{string_at(L, e, 1), string_at(L, e, 2), {}};
        lua_rawgeti(L, e, 3);
        en.values = string_list(L, lua_gettop(L));
        // Two values go: the list of strings and the entry e below it.
        lua_pop(L, 2);
        api.enums.push_back(en);
    }
    lua_pop(L, 1);

    lua_getfield(L, root, "shapes");
    int shapes = lua_gettop(L);
    for (int i = 1; i <= int(lua_rawlen(L, shapes)); i++) {
        lua_rawgeti(L, shapes, i);
        int s = lua_gettop(L);
        if (!lua_istable(L, s)) {
            lua_pop(L, 1);
            continue;
        }
        ApiShape shape{string_at(L, s, 1), string_at(L, s, 2), {}};
        lua_getfield(L, s, "closed");
        shape.closed = lua_toboolean(L, -1);
        lua_pop(L, 1);
        lua_rawgeti(L, s, 3);
        // Each field is a string in the syntax of parse_params, kept only if it yields exactly one
        // parameter. "p: {a, b}" does, as its comma is inside braces; "x: number, y: number"
        // yields two and is dropped.
        for (const std::string& field : string_list(L, lua_gettop(L))) {
            std::vector<ApiParam> one = parse_params(field);
            if (one.size() == 1)
                shape.fields.push_back(one[0]);
        }
        lua_pop(L, 2);
        api.shapes.push_back(shape);
    }
    lua_pop(L, 1);

    // lists and targets are paired by position: a new list needs its entry at the same place in
    // both, and a higher loop bound.
    const char* lists[] = {"globals", "script_globals", "aliases"};
    std::vector<ApiField>* targets[] = {&api.globals, &api.script_globals, &api.aliases};
    for (int k = 0; k < 3; k++) {
        lua_getfield(L, root, lists[k]);
        *targets[k] = field_list(L, lua_gettop(L));
        lua_pop(L, 1);
    }

    const char* groups[] = {"modules", "classes"};
    for (int k = 0; k < 2; k++) {
        lua_getfield(L, root, groups[k]);
        int list = lua_gettop(L);
        for (int i = 1; i <= int(lua_rawlen(L, list)); i++) {
            lua_rawgeti(L, list, i);
            if (!lua_istable(L, -1)) {
                lua_pop(L, 1);
                continue;
            }
            ApiTable t = read_table(L, lua_gettop(L), k == 0 ? "functions" : "methods");
            (k == 0 ? api.modules : api.classes).push_back(t);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    return 0;
}

}  // namespace

// For "a: number, b?: string, ...: any" this gives 1 and max_args gives -1; without the last
// parameter max_args gives 2.
int ApiFunction::min_args() const {
    int n = 0;
    for (const ApiParam& p : args)
        if (!p.optional && !p.vararg)
            n++;
    return n;
}

int ApiFunction::max_args() const {
    for (const ApiParam& p : args)
        if (p.vararg)
            return -1;
    return int(args.size());
}

// The pointer leads into the functions vector, so adding to that vector may invalidate it. Of two
// equal names the first is found.
const ApiFunction* ApiTable::find(const std::string& fn_name) const {
    for (const ApiFunction& fn : functions)
        if (fn.name == fn_name)
            return &fn;
    return nullptr;
}

const ApiTable* Api::find_class(const std::string& name) const {
    for (const ApiTable& t : classes)
        if (t.name == name)
            return &t;
    return nullptr;
}

const ApiTable* Api::find_module(const std::string& name) const {
    for (const ApiTable& t : modules)
        if (t.name == name)
            return &t;
    return nullptr;
}

const ApiEnum* Api::find_enum(const std::string& name) const {
    for (const ApiEnum& e : enums)
        if (e.name == name)
            return &e;
    return nullptr;
}

const ApiShape* Api::find_shape(const std::string& name) const {
    for (const ApiShape& s : shapes)
        if (s.name == name)
            return &s;
    return nullptr;
}

// The global's type is what gets looked up, modules before classes. The first global of that name
// decides: if its type is neither, the result is null. script_globals are not searched.
const ApiTable* Api::table_of_global(const std::string& name) const {
    for (const ApiField& g : globals) {
        if (g.name != name)
            continue;
        if (const ApiTable* t = find_module(g.type))
            return t;
        return find_class(g.type);
    }
    return nullptr;
}

bool Api::knows_type(const std::string& name) const {
    for (const char* t : LUA_TYPES)
        if (name == t)
            return true;
    if (find_class(name) || find_module(name) || find_enum(name))
        return true;
    for (const ApiShape& s : shapes)
        if (s.name == name)
            return true;
    for (const ApiField& a : aliases)
        if (a.name == name)
            return true;
    return false;
}

std::vector<ApiParam> parse_params(const std::string& text) {
    std::vector<ApiParam> out;
    std::vector<std::string> items;
    // One counter serves all four kinds of bracket, so a comma splits only where none is open.
    int depth = 0;
    std::string current;
    for (char c : text) {
        if (c == '(' || c == '{' || c == '[' || c == '<')
            depth++;
        if (c == ')' || c == '}' || c == ']' || c == '>')
            depth--;
        if (c == ',' && depth == 0) {
            items.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    // What follows the last comma is an item too, unless it is blank: "" gives no parameters, not
    // an empty one.
    if (!trim(current).empty())
        items.push_back(current);
    for (const std::string& raw : items) {
        std::string item = trim(raw);
        ApiParam p;
        // "name: type", but a bare "fun(...): r" is a type.
        size_t colon = item.find(':');
        size_t paren = item.find('(');
        // In "cb: fun(n: number): string" the colon at 2 precedes the parenthesis at 7, so the
        // name is cb. In "fun(n: number): string" the parenthesis comes first, and the whole item
        // is a type without a name.
        if (colon != std::string::npos && (paren == std::string::npos || colon < paren)) {
            p.name = trim(item.substr(0, colon));
            p.type = trim(item.substr(colon + 1));
        } else {
            p.type = item;
        }
        // Only a mark on the name sets optional; one at the end of a type stays in the type.
        if (!p.name.empty() && p.name.back() == '?') {
            p.optional = true;
            p.name.pop_back();
        }
        if (p.name == "...")
            p.vararg = true;
        out.push_back(p);
    }
    return out;
}

std::string result_class(const Api& api, const ApiFunction& fn) {
    if (fn.results.empty())
        return "";
    // Only the first result counts, and one trailing "?" is ignored. A list type such as "T[]"
    // keeps its brackets and so does not match class T.
    std::string type = fn.results[0].type;
    if (!type.empty() && type.back() == '?')
        type.pop_back();
    return api.find_class(type) ? type : "";
}

// Entries are appended to api, which is not cleared first; after a failure it may hold the
// sections read so far.
bool load_api(const char* source, size_t size, const char* chunk_name, Api& api, std::string& error) {
    lua_State* L = luaL_newstate();
    if (!L) {
        error = "out of memory";
        return false;
    }
    luaL_openlibs(L);
    ReadJob job = {source, size, chunk_name, &api};
    lua_pushcfunction(L, read_description);
    lua_pushlightuserdata(L, &job);
    bool ok = lua_pcall(L, 1, 0, 0) == LUA_OK;
    // The message belongs to the Lua state, so it is copied before lua_close. An error value
    // without text gets the fallback.
    if (!ok)
        error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error reading the description";
    lua_close(L);
    return ok;
}

const char* builtin_api_source() { return TALVIK_API_SOURCE; }

const Api& builtin_api() {
    static Api api;
    static bool loaded = false;
    // Later calls skip the Lua run and return the same object.
    if (!loaded) {
        std::string error;
        bool ok = load_api(TALVIK_API_SOURCE, TALVIK_API_SOURCE_SIZE, "talvik.api.lua", api, error);
        ASSERT_MSG(ok, "the built-in API description is broken: %s", error.c_str());
        loaded = true;
    }
    return api;
}

}  // namespace talvik
