// The JSON dump of arbitrary scripting values, built by a generator from
// the input: nested tables of every shape (lists, maps, mixed keys, holes,
// sequences stored in the hash part, shared and cyclic parts, deep chains),
// every number edge, text that is not UTF-8, and values without a JSON form.
// Whatever dumps must load back; both layouts must load to the same value;
// and a dump of what loaded must load and dump to itself. (The first dump
// may differ from the second: refused members are left out, and a list
// that loses them all reads back as an empty table.)
#include <lua.hpp>

#include <cstddef>
#include <cstdint>

#include "lua/JsonLua.h"
#include "fuzz/LuaFuzz.h"

using namespace talvik;

namespace {

// dump(value, pretty): the text, nil, or the dump's error.
int dump(lua_State* L) {
    bool pretty = lua_toboolean(L, 2);
    lua_settop(L, 1);
    push_json_text(L, 1, pretty ? JsonStyle::PRETTY : JsonStyle::COMPACT);
    return 1;
}

int load(lua_State* L) {
    size_t length;
    const char* text = luaL_checklstring(L, 1, &length);
    load_json_buffer(L, "<dump>", text, length);
    return 1;
}

constexpr const char* DRIVER = R"lua(
local g = Gen.new(...)
local value

local function key()
    if g:byte() % 4 == 0 then return g:number() end
    return g:string()
end

local SHAPES = {
    function() return nil end,
    function() return g:bool() end,
    function() return g:number() end,
    function() return g:string() end,
    function(depth) -- a list
        local t = {}
        for i = 1, g:byte() % 9 do t[i] = value(depth + 1) end
        return t
    end,
    function(depth) -- a map
        local t = {}
        for _ = 1, g:byte() % 9 do t[g:string()] = value(depth + 1) end
        return t
    end,
    function(depth) -- any keys
        local t = {}
        for _ = 1, g:byte() % 6 do
            local k = key()
            if k == k then t[k] = value(depth + 1) end
        end
        return t
    end,
    function(depth) -- a list whose keys live in the hash part
        local t = {x = 1, y = 2, z = 3}
        t.x, t.y, t.z = nil, nil, nil
        for i = 1, g:byte() % 5 do t[i] = value(depth + 1) end
        return t
    end,
    function(depth) -- a list with a hole, or one that does not start at 1
        local t = {}
        for i = 1, g:byte() % 5 + 1 do t[i] = value(depth + 1) end
        if #t > 0 then t[g:pick(#t)] = nil end
        if g:bool() then t[0] = true end
        return t
    end,
    function(depth) -- one table reached twice, or a table inside itself
        local inner = {value(depth + 1)}
        local t = {inner, inner}
        if g:bool() then inner[2] = t end
        return t
    end,
    function() -- a deep chain, now and then around the nesting limit
        local t, n = {}, g:byte() % 40
        if n == 0 then n = 990 + g:byte() % 20 end
        local top = t
        for _ = 1, n do t[1] = {} t = t[1] end
        return top
    end,
    function() -- values that have no JSON form
        return g:choose({print, coroutine.create(print), io.stdout, function() end})
    end,
}

function value(depth)
    local shape = g:pick(#SHAPES)
    if depth > 6 and shape > 4 then shape = shape % 4 + 1 end
    return SHAPES[shape](depth)
end

while g:more() do
    local v = value(0)
    local ok, compact = pcall(dump, v, false)
    local pretty_ok, pretty = pcall(dump, v, true)
    if ok ~= pretty_ok or (compact == nil) ~= (pretty == nil) then
        fuzz_fail("the two layouts disagree: " .. tostring(compact) .. " / " .. tostring(pretty))
    end
    if ok and compact then
        local again = {}
        for i, text in ipairs({compact, pretty}) do
            local loaded_ok, loaded = pcall(load, text)
            if not loaded_ok then fuzz_fail("a dump does not load: " .. loaded .. "\n" .. text) end
            again[i] = dump(loaded, true)
        end
        if again[1] ~= again[2] then fuzz_fail("the layouts load differently:\n" .. again[1] .. "\n" .. again[2]) end
        local fixed = dump(load(again[1]), true)
        if fixed ~= again[1] then fuzz_fail("not the same after a reload:\n" .. again[1] .. "\n" .. fixed) end
    end
end
)lua";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    lua_State* L = luaL_newstate();
    if (!L)
        return 0;
    luaL_openlibs(L);
    lua_register(L, "dump", dump);
    lua_register(L, "load", load);
    lua_fuzz::run_driver(L, "json_dump", DRIVER, data, size);
    lua_close(L);
    return 0;
}
