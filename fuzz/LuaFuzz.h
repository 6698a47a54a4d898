// Fuzz targets driven by a Lua script: the script gets the input as a
// string and takes values from it with the shared generator `Gen`. A
// failure of the script itself (not of a call it makes under pcall) is a
// fault of the harness or a broken property, and stops the run.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lua_fuzz {

// Gen.new(bytes) reads the bytes front to back; past the end it reads zeros,
// so every input, however short, is a complete program.
constexpr const char* GENERATOR = R"lua(
local Gen = {}
Gen.__index = Gen

function Gen.new(bytes)
    return setmetatable({bytes = bytes, pos = 1}, Gen)
end
function Gen:more() return self.pos <= #self.bytes end
function Gen:byte()
    local b = self.bytes:byte(self.pos) or 0
    self.pos = self.pos + 1
    return b
end
-- 1 .. n
function Gen:pick(n) return self:byte() % n + 1 end
function Gen:choose(list) return list[self:pick(#list)] end
function Gen:bool() return self:byte() % 2 == 1 end

-- Values that sit on edges: zeros of both signs, limits of the integer
-- types, sizes around the picture limits, infinities and NaN.
Gen.NUMBERS = {0, -0.0, 1, -1, 2, 3, 0.5, -0.5, 7, 10, 100, 255, 256, 1000, 65535, 16384,
    16385, 2^31 - 1, 2^31, -2^31, 2^32, 2^53, 2^63, -2^63, 1e-300, 1e300, -1e300, 1e100,
    1 / 0, -1 / 0, 0 / 0, 3.25, 1e6, 4096, 12}
function Gen:number()
    local k = self:byte()
    if k < 96 then return Gen.NUMBERS[k % #Gen.NUMBERS + 1] end
    if k < 176 then return self:byte() - 128 + self:byte() / 256 end
    if k < 224 then return self:byte() * 256 + self:byte() end
    return math.ldexp(self:byte() * 256 + self:byte() - 32768, self:byte() % 128 - 64)
end
-- Small numbers for sizes and coordinates, so that most calls do work.
function Gen:small() return self:byte() % 64 - 8 end

Gen.STRINGS = {"", "a", "A", " ", "..", ".", "\0", "x\0y", "\255\254", "\xC3\xA9", "%s%d%n",
    ("w"):rep(300)}
-- Strings never hold a folder separator: whatever a call writes stays in
-- the scratch folder that is the working directory.
function Gen:string()
    local k = self:byte()
    if k < 160 then return Gen.STRINGS[k % #Gen.STRINGS + 1] end
    local chars = {}
    for i = 1, self:byte() % 32 do
        local c = self:byte()
        if c == 47 or c == 92 then c = 95 end
        chars[i] = string.char(c)
    end
    return table.concat(chars)
end
function Gen:add_strings(list)
    for _, s in ipairs(list) do Gen.STRINGS[#Gen.STRINGS + 1] = s end
end
return Gen
)lua";

inline int fail(lua_State* L) {
    fprintf(stderr, "fuzz driver failed: %s\n", luaL_tolstring(L, 1, nullptr));
    abort();
}

// Runs the driver chunk with the input bytes as its argument; the globals
// `Gen` and `fuzz_fail` are set first.
inline void run_driver(lua_State* L, const char* name, const char* driver, const uint8_t* data, size_t size) {
    if (luaL_loadstring(L, GENERATOR) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        lua_pushcfunction(L, fail);
        lua_insert(L, -2);
        lua_call(L, 1, 0);
    }
    lua_setglobal(L, "Gen");
    lua_pushcfunction(L, fail);
    lua_setglobal(L, "fuzz_fail");
    lua_pushcfunction(L, fail);
    if (luaL_loadbuffer(L, driver, strlen(driver), name) != LUA_OK)
        lua_call(L, 1, 0);
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    if (lua_pcall(L, 1, 0, -3) != LUA_OK)
        abort();
    lua_pop(L, 1);
}

}  // namespace lua_fuzz
