// cr:text_layout and cr:show_text_layout: the glue of text/TextLayout.h.
#include "lua/cairo/CairoModule.h"
#include "lua/cairo/CairoValues.h"
#include "text/TextShaper.h"

#include <cmath>
#include <cstring>

namespace talvik {

namespace {

const char* const ALIGN_NAMES[] = {"left", "center", "right", "justify", nullptr};
const char* const OPTION_NAMES[] = {"width", "align", "line_spacing", nullptr};

// A positive finite number in the options field on top, popped.
double positive_option(lua_State* L, int options, const char* name) {
    int is_number = 0;
    double v = lua_tonumberx(L, -1, &is_number);
    if (!is_number || !(v > 0) || !std::isfinite(v))
        luaL_argerror(L, options, lua_pushfstring(L, "%s must be a positive number", name));
    lua_pop(L, 1);
    return v;
}

// Absent or nil: the defaults. Every field is checked, and a name that is
// not an option is an error rather than a setting that silently does
// nothing.
TextLayoutOptions read_options(lua_State* L, int index) {
    TextLayoutOptions options;
    if (lua_isnoneornil(L, index))
        return options;
    luaL_checktype(L, index, LUA_TTABLE);
    lua_pushnil(L);
    while (lua_next(L, index)) {
        lua_pop(L, 1);
        bool known = false;
        if (lua_type(L, -1) == LUA_TSTRING)
            for (const char* const* name = OPTION_NAMES; *name; name++)
                known = known || strcmp(*name, lua_tostring(L, -1)) == 0;
        if (!known)
            luaL_argerror(L, index, lua_pushfstring(L, "unknown option %s", luaL_tolstring(L, -1, nullptr)));
    }
    lua_getfield(L, index, "width");
    if (lua_isnil(L, -1))
        lua_pop(L, 1);
    else
        options.width = positive_option(L, index, "width");
    lua_getfield(L, index, "line_spacing");
    if (lua_isnil(L, -1))
        lua_pop(L, 1);
    else
        options.line_spacing = positive_option(L, index, "line_spacing");
    lua_getfield(L, index, "align");
    if (!lua_isnil(L, -1)) {
        const char* align = lua_tostring(L, -1);
        int i = 0;
        while (align && lua_type(L, -1) == LUA_TSTRING && ALIGN_NAMES[i] && strcmp(ALIGN_NAMES[i], align) != 0)
            i++;
        if (!align || lua_type(L, -1) != LUA_TSTRING || !ALIGN_NAMES[i])
            luaL_argerror(L, index,
                          lua_pushfstring(L, "align must be \"left\", \"center\", \"right\" or \"justify\", not %s",
                                          luaL_tolstring(L, -1, nullptr)));
        options.align = TextAlign(i);
    }
    lua_pop(L, 1);
    return options;
}

struct LaidOutText {
    const TextLayout* layout;
    const char* text;
};

void set_number(lua_State* L, const char* field, double value) {
    lua_pushnumber(L, value);
    lua_setfield(L, -2, field);
}

int push_layout(lua_State* L, const void* data) {
    const LaidOutText* laid = static_cast<const LaidOutText*>(data);
    const TextLayout& layout = *laid->layout;
    lua_createtable(L, 0, 3);
    set_number(L, "width", layout.width);
    set_number(L, "height", layout.height);
    lua_createtable(L, int(layout.lines.size()), 0);
    for (size_t i = 0; i < layout.lines.size(); i++) {
        const TextLine& line = layout.lines[i];
        lua_createtable(L, 0, 7);
        lua_pushlstring(L, laid->text + line.first, line.end - line.first);
        lua_setfield(L, -2, "text");
        // Positions of the script's string: text:sub(first, last).
        set_number(L, "first", double(line.first + 1));
        set_number(L, "last", double(line.end));
        set_number(L, "x", line.x);
        set_number(L, "y", line.y);
        set_number(L, "width", line.width);
        push_glyphs(L, layout.glyphs.data() + line.glyph_begin, int(line.glyph_end - line.glyph_begin));
        lua_setfield(L, -2, "glyphs");
        lua_rawseti(L, -2, int(i + 1));
    }
    lua_setfield(L, -2, "lines");
    return 1;
}

enum class Laid { PUSHED, FONT_BUSY, NO_MEMORY, PUSH_FAILED };

// The layout is made and pushed here, so that it is gone before the
// caller raises any error (PUSH_FAILED: the error is on top). A user
// font's callbacks may run meanwhile: the context is pinned.
Laid lay_out_and_push(lua_State* L, cairo_t* cr, const char* text, size_t length, const TextLayoutOptions& options) {
    TextLayout layout;
    bool laid = false;
    if (!call_text(cr, [&] {
            CairoTextShaper shaper(cairo_get_scaled_font(cr));
            laid = lay_out_text(shaper, text, length, options, layout);
        }))
        return Laid::FONT_BUSY;
    if (!laid)
        return Laid::NO_MEMORY;
    LaidOutText laid_out = {&layout, text};
    return push_protected(L, push_layout, &laid_out) ? Laid::PUSHED : Laid::PUSH_FAILED;
}

}  // namespace

// The options are a script's table, whose metamethods may release the
// context: it is taken after them.
int context_text_layout(lua_State* L) {
    check_context(L, 1);
    size_t length;
    const char* text = luaL_checklstring(L, 2, &length);
    TextLayoutOptions options = read_options(L, 3);
    cairo_t* cr = check_context(L, 1);
    switch (lay_out_and_push(L, cr, text, length, options)) {
    case Laid::PUSHED: return 1;
    case Laid::FONT_BUSY: return raise_font_busy(L);
    case Laid::NO_MEMORY: return luaL_error(L, "not enough memory");
    case Laid::PUSH_FAILED: break;
    }
    return lua_error(L);
}

// Each line's glyphs, moved to the current point (the layout's top left).
// The layout is a script's table, whose metamethods may release the
// context: it is taken again for each line once its fields are read.
int context_show_text_layout(lua_State* L) {
    cairo_t* start = check_context(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    double x = 0, y = 0;
    if (cairo_has_current_point(start))
        cairo_get_current_point(start, &x, &y);
    lua_getfield(L, 2, "lines");
    if (!lua_istable(L, -1))
        return luaL_argerror(L, 2, "a text layout holds a table of lines");
    size_t count = lua_rawlen(L, -1);
    for (size_t i = 1; i <= count; i++) {
        lua_rawgeti(L, -1, int(i));
        if (!lua_istable(L, -1))
            return luaL_error(L, "line %d of the text layout is not a table", int(i));
        lua_getfield(L, -1, "glyphs");
        if (!lua_istable(L, -1))
            return luaL_error(L, "line %d of the text layout has no table of glyphs", int(i));
        cairo_t* cr = check_context(L, 1);
        int n;
        cairo_glyph_t* glyphs = read_glyphs(L, -1, &n);
        for (int g = 0; g < n; g++) {
            glyphs[g].x += x;
            glyphs[g].y += y;
        }
        bool drawn = call_text(cr, [&] { cairo_show_glyphs(cr, glyphs, n); });
        cairo_glyph_free(glyphs);
        if (!drawn)
            return raise_font_busy(L);
        lua_pop(L, 2);
    }
    return 0;
}

}  // namespace talvik
