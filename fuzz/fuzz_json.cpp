// load_json_from_string on arbitrary text, and the dump of whatever loads.
#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "JsonLua.h"

namespace {

int load_and_dump(lua_State* L) {
    const char* text = static_cast<const char*>(lua_touserdata(L, 1));
    size_t length = size_t(lua_tointeger(L, 2));
    load_json_buffer(L, "<string>", text, length);
    push_json_text(L, -1, JSON_DUMP_COMPACT_FLAGS);
    push_json_text(L, -2, JSON_DUMP_PRETTY_FLAGS);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lua_State* L = luaL_newstate();
    // The scripting method reads the text up to its first zero byte.
    const char* text = reinterpret_cast<const char*>(data);
    size_t length = strnlen(text, size);
    lua_pushcfunction(L, load_and_dump);
    lua_pushlightuserdata(L, const_cast<char*>(text));
    lua_pushinteger(L, lua_Integer(length));
    lua_pcall(L, 2, 0, 0);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
