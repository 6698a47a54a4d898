// User font faces whose script callbacks give back what the input says:
// font and glyph extents with hostile or missing fields, glyph and cluster
// lists of every shape, glyph indices, errors of every kind, and drawing
// (including with the font itself) from inside the callbacks. Text is then
// drawn, measured, turned into paths and mapped with the face, both through
// a context and through a scaled font.
#include <cairo.h>
#include <lua.hpp>

#include <cstddef>
#include <cstdint>

#include "lua/cairo/CairoLua.h"
#include "fuzz/LuaFuzz.h"

using namespace talvik;

namespace {

// The Lua side of the run. The face always has render_glyph; the bits of mask add the other
// callbacks, so mask 5 adds init and unicode_to_glyph but not text_to_glyphs. font is declared
// before draw, so that a callback can select the very face it is serving. maybe_fail raises a
// string, a number, a table or nil for 4 of the 16 values it distinguishes, and the pcall around
// the text calls keeps an error that surfaces there from ending the script. fill_fields may set
// nothing, or hit one field several times, so extents arrive partly filled.
constexpr const char* DRIVER = R"lua(
local g = Gen.new(...)
Gen:add_strings({"AB", "ab c", "\xE4\xB8\xAD\xF0\x9F\x98\x80", "x\0y", ("Q"):rep(40)})

local function hostile()
    local k = g:pick(10)
    if k == 1 then return g:string() end
    if k == 2 then return {} end
    if k == 3 then return nil end
    if k == 4 then return g:number() end
    return g:small() / 4
end

local function fill_fields(t, names)
    for _ = 1, g:byte() % (#names + 2) do t[g:choose(names)] = hostile() end
end

local function maybe_fail()
    local k = g:byte() % 16
    if k == 1 then error("callback failed") end
    if k == 2 then error(g:number()) end
    if k == 3 then error({}) end
    if k == 4 then error() end
end

local function pairs_list(width)
    local k = g:pick(8)
    if k == 1 then return g:string() end
    if k == 2 then return nil end
    local list = {}
    for i = 1, g:byte() % 9 do
        local kind = g:pick(8)
        if kind == 1 then
            list[i] = hostile()
        elseif kind == 2 then
            list[i] = {hostile(), hostile()}
        else
            local item = {}
            for j = 1, width do item[j] = j == 1 and g:byte() % 8 or g:small() end
            if kind == 3 then item[1] = g:number() end
            list[i] = item
        end
    end
    if k == 3 then list.backward = true end
    return list
end

local font
local function draw(cr)
    for _ = 1, g:byte() % 6 do
        local k = g:pick(9)
        if k == 1 then pcall(cr.rectangle, cr, g:small() / 8, g:small() / 8, g:small() / 8, g:small() / 8)
        elseif k == 2 then pcall(cr.move_to, cr, g:small() / 8, g:small() / 8)
        elseif k == 3 then pcall(cr.line_to, cr, g:number(), g:small() / 8)
        elseif k == 4 then pcall(cr.curve_to, cr, g:small(), g:small(), g:small(), g:small(), g:small(), g:small())
        elseif k == 5 then pcall(cr.fill, cr)
        elseif k == 6 then pcall(cr.stroke, cr)
        elseif k == 7 then pcall(cr.set_source_rgba, cr, hostile(), hostile(), hostile(), hostile())
        elseif k == 8 then pcall(cr.set_font_face, cr, font) pcall(cr.show_text, cr, "A")
        else pcall(cr.paint, cr) end
    end
end

local FONT_FIELDS = {"ascent", "descent", "height", "max_x_advance", "max_y_advance"}
local TEXT_FIELDS = {"x_bearing", "y_bearing", "width", "height", "x_advance", "y_advance"}
local CALLBACKS = {
    init = function(sf, cr, extents)
        maybe_fail()
        fill_fields(extents, FONT_FIELDS)
        if g:bool() then draw(cr) end
    end,
    text_to_glyphs = function(sf, text, want_clusters)
        maybe_fail()
        return pairs_list(3), pairs_list(2)
    end,
    unicode_to_glyph = function(sf, unicode)
        maybe_fail()
        return hostile()
    end,
}
local options = {render_glyph = function(sf, glyph, cr, extents)
    maybe_fail()
    draw(cr)
    fill_fields(extents, TEXT_FIELDS)
end}
local mask = g:byte()
for i, name in ipairs({"init", "text_to_glyphs", "unicode_to_glyph"}) do
    if mask % 2 ^ i >= 2 ^ (i - 1) then options[name] = CALLBACKS[name] end
end
font = Cairo.user_font_face_create(options)

local surface = Cairo.image_surface_create("argb32", 48, 24)
local cr = Cairo.context_create(surface)
cr:set_font_face(font)
while g:more() do
    local k = g:pick(9)
    local text = g:string()
    if k == 1 then pcall(cr.set_font_size, cr, g:bool() and g:number() or g:byte() % 40)
    elseif k == 2 then cr:move_to(2, 20) pcall(cr.show_text, cr, text)
    elseif k == 3 then pcall(cr.text_extents, cr, text)
    elseif k == 4 then pcall(cr.text_path, cr, text) pcall(cr.fill, cr)
    elseif k == 5 then pcall(cr.show_glyphs, cr, pairs_list(3))
    elseif k == 6 then pcall(cr.font_extents, cr)
    elseif k == 7 then
        local ok, layout = pcall(cr.text_layout, cr, text, {width = g:byte() % 48 + 1, align = "justify"})
        if ok then cr:move_to(1, 1) pcall(cr.show_text_layout, cr, layout) end
    else
        local m = Cairo.matrix_create()
        pcall(m.scale, m, g:byte() % 32, g:byte() % 32)
        local ok, sf = pcall(Cairo.scaled_font_create, font, m, m)
        if ok then
            pcall(sf.text_to_glyphs, sf, g:small(), g:small(), text)
            pcall(sf.text_extents, sf, text)
            pcall(sf.glyph_extents, sf, pairs_list(3))
        end
    end
end
surface:flush()
)lua";

}  // namespace

// Every input gets a Lua state of its own, so globals, callbacks and faces held by one script are
// not there for the next, and a failure can be repeated from its input alone. The libraries and
// the Cairo global must be in place before the driver runs, since its text uses both from the
// start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048)
        return 0;
    lua_State* L = luaL_newstate();
    if (!L)
        return 0;
    // The driver needs the standard libraries for pcall, error and ipairs, and for the method call
    // on a string literal, ("Q"):rep(40), which works through the metatable that the string
    // library installs.
    luaL_openlibs(L);
    // lua_setglobal pops the value on top of the stack, so the module has to be there when this
    // call returns. The driver finds it under the global name Cairo.
    open_cairo_module(L);
    lua_setglobal(L, "Cairo");
    lua_fuzz::run_driver(L, "user_font", DRIVER, data, size);
    // Closing the state collects all its objects and runs their finalizers. It has to come before
    // the reset below, because cairo expects no object to be in use when its static data is
    // dropped, and the callbacks of a user font need the state while they can still be called.
    lua_close(L);
    // Faces outlive the state in cairo's caches; they go with the input.
    cairo_debug_reset_static_data();
    return 0;
}
