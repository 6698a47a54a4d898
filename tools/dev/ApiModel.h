// The script API description (api/talvik.api.lua, compiled in) read into
// plain structures: what the reference, the editor definitions, the folder
// check and the agreement test all work from.
#pragma once

#include <string>
#include <vector>

namespace talvik {

struct ApiParam {
    std::string name;  // empty for an unnamed result
    std::string type;
    bool optional = false;
    bool vararg = false;
};

struct ApiFunction {
    std::string name;
    std::vector<ApiParam> args;  // after the object for methods
    std::vector<ApiParam> results;
    std::string doc;
    std::vector<std::string> raises;
    bool dot = false;   // a method table entry called with a dot
    bool meta = false;  // a metamethod
    // How many arguments a call may pass (the object not counted); max is
    // -1 when any number may follow.
    int min_args() const;
    int max_args() const;
};

struct ApiField {
    std::string name;
    std::string type;
    std::string doc;
};

// A module table (Cairo, Log) or a class (a metatable in the registry).
struct ApiTable {
    std::string name;
    std::string registry;  // classes: the metatable's registry key
    std::string doc;
    bool internal = false;  // never handed to scripts: left out of the reference
    std::vector<ApiField> fields;
    std::vector<ApiFunction> functions;
    const ApiFunction* find(const std::string& name) const;
};

struct ApiEnum {
    std::string name;
    std::string doc;
    std::vector<std::string> values;
};

struct ApiShape {
    std::string name;
    std::string doc;
    std::vector<ApiParam> fields;
    bool closed = false;  // the runtime refuses fields it does not know
};

struct Api {
    std::vector<ApiEnum> enums;
    std::vector<ApiShape> shapes;
    std::vector<ApiField> globals;
    std::vector<ApiField> script_globals;
    std::vector<ApiField> aliases;
    std::vector<ApiTable> modules;
    std::vector<ApiTable> classes;

    const ApiTable* find_class(const std::string& name) const;
    const ApiTable* find_module(const std::string& name) const;
    const ApiEnum* find_enum(const std::string& name) const;
    const ApiShape* find_shape(const std::string& name) const;
    // The class or module a global holds, or null.
    const ApiTable* table_of_global(const std::string& name) const;
    // Whether a type name (without [] or ?) is one the description defines
    // or one of Lua's own.
    bool knows_type(const std::string& name) const;
};

// Reads a description from Lua source; false with the reason in error.
bool load_api(const char* source, size_t size, const char* chunk_name, Api& api, std::string& error);
// The description built into this program; a broken one stops it.
const Api& builtin_api();
const char* builtin_api_source();

// "a: number, b?: string, ...: any" as parameters; commas inside
// parentheses, braces and brackets do not split.
std::vector<ApiParam> parse_params(const std::string& text);
// The single class a function's results start with, or "".
std::string result_class(const Api& api, const ApiFunction& fn);

}  // namespace talvik
