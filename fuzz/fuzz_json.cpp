// JSON text of arbitrary bytes through the loader, and the dump of whatever
// loads in both layouts. Each input gets a state of its own, closed after.
#include <lua.hpp>

#include <cstddef>
#include <cstdint>

#include "lua/JsonLua.h"

using namespace talvik;

namespace {

struct Text {
    const char* bytes;
    size_t length;
};

int load_and_dump(lua_State* L) {
    const Text* text = static_cast<const Text*>(lua_touserdata(L, 1));
    load_json_buffer(L, "<string>", text->bytes, text->length);
    push_json_text(L, -1, JsonStyle::COMPACT);
    push_json_text(L, -2, JsonStyle::PRETTY);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lua_State* L = luaL_newstate();
    if (!L)
        return 0;
    Text text = {reinterpret_cast<const char*>(data), size};
    lua_pushcfunction(L, load_and_dump);
    lua_pushlightuserdata(L, &text);
    lua_pcall(L, 1, 0, 0);
    lua_close(L);
    return 0;
}
