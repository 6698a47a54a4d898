/*
 * Converts matrices, extents, glyphs and text clusters between Lua tables and cairo's C structs,
 * going through the Lua stack in both directions. Extents are driven by field tables that one
 * reader and one writer template share. For glyphs and clusters a checking pass walks the array
 * first and returns its length, and a copying pass then fills a cairo allocation without testing
 * the entries again, so the copy relies on the check having passed on the same unchanged table.
 * The push functions leave one new table on top of the stack.
 */
#include "lua/cairo/CairoValues.h"

#include "lua/cairo/CairoObject.h"

#include <climits>
#include <cmath>

namespace talvik {

unsigned long number_to_glyph_index(lua_Number n) {
    // Written as a negated test because NaN fails every comparison and so lands here too. A
    // fraction such as 0.5 gets past and is truncated to 0 by the cast.
    if (!(n > 0))
        return 0;
    // As a double this literal rounds to 2^64, so the largest value that gets past is 2^64 - 2048,
    // which a 64-bit unsigned long holds. Casting a value out of range would be undefined.
    if (n >= 18446744073709551615.0)
        return ULONG_MAX;
    return static_cast<unsigned long>(n);
}

void read_matrix(lua_State* L, int index, cairo_matrix_t* matrix) {
    luaL_checktype(L, index, LUA_TTABLE);
    // Collected here first, so an error at a later entry leaves the caller's matrix untouched.
    double v[6];
    for (int i = 0; i < 6; i++) {
        lua_rawgeti(L, index, i + 1);
        // Also true for a string that converts to a number, so "2" is accepted as 2.
        if (!lua_isnumber(L, -1))
            luaL_error(L, "value %d in matrix isn't a number", i + 1);
        v[i] = lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
    cairo_matrix_init(matrix, v[0], v[1], v[2], v[3], v[4], v[5]);
}

void store_matrix(lua_State* L, int index, const cairo_matrix_t* m) {
    // Each push below moves the top: with an index of -1, as push_matrix passes, the raw set would
    // otherwise aim at the number just pushed instead of the table.
    index = lua_absindex(L, index);
    // The same order as the parameters of cairo_matrix_init, so a matrix stored here and read by
    // read_matrix comes back unchanged.
    const double v[6] = {m->xx, m->yx, m->xy, m->yy, m->x0, m->y0};
    for (int i = 0; i < 6; i++) {
        lua_pushnumber(L, v[i]);
        lua_rawseti(L, index, i + 1);
    }
}

void push_matrix(lua_State* L, const cairo_matrix_t* matrix) {
    lua_createtable(L, 6, 0);
    store_matrix(L, -1, matrix);
    push_kind_metatable(L, MATRIX_KIND);
    lua_setmetatable(L, -2);
}

namespace {

// Pairs a script field name with a pointer to the struct member, which lets the same row serve
// both reading and writing.
template <class S>
struct NumberField {
    const char* name;
    double S::*member;
};

const NumberField<cairo_font_extents_t> FONT_EXTENTS_FIELDS[] = {
    {"ascent", &cairo_font_extents_t::ascent},
    {"descent", &cairo_font_extents_t::descent},
    {"height", &cairo_font_extents_t::height},
    {"max_x_advance", &cairo_font_extents_t::max_x_advance},
    {"max_y_advance", &cairo_font_extents_t::max_y_advance},
};

const NumberField<cairo_text_extents_t> TEXT_EXTENTS_FIELDS[] = {
    {"x_bearing", &cairo_text_extents_t::x_bearing}, {"y_bearing", &cairo_text_extents_t::y_bearing},
    {"width", &cairo_text_extents_t::width},         {"height", &cairo_text_extents_t::height},
    {"x_advance", &cairo_text_extents_t::x_advance}, {"y_advance", &cairo_text_extents_t::y_advance},
};

template <class S, size_t N>
void push_fields(lua_State* L, const NumberField<S> (&fields)[N], const S& record) {
    // N is deduced from the field table, so a row added there also sizes the new table.
    lua_createtable(L, 0, N);
    for (const NumberField<S>& f : fields) {
        lua_pushnumber(L, record.*f.member);
        lua_setfield(L, -2, f.name);
    }
}

// Fields are checked in table order, so the first bad one is reported.
template <class S, size_t N>
void read_fields(lua_State* L, int index, const NumberField<S> (&fields)[N], S* record, const char* what) {
    index = lua_absindex(L, index);
    if (!lua_istable(L, index))
        luaL_error(L, "%s value must be a table", what);
    for (const NumberField<S>& f : fields) {
        // Unlike the raw reads used for arrays, this honours __index, so a field may come from a
        // metatable and script code may run.
        lua_getfield(L, index, f.name);
        if (!lua_isnumber(L, -1))
            luaL_error(L, "%s entry '%s' must be a number", what, f.name);
        // Written straight into the record: if "height" of font extents is bad, ascent and descent
        // have already been replaced when the error is raised.
        record->*f.member = lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
}

// Reads entry key of the table on top; false when it is not a number.
bool get_number(lua_State* L, int key, lua_Number* out) {
    // The index is resolved before the push, so -1 still means the entry table. On failure *out is
    // set to 0, and the stack is balanced either way.
    lua_rawgeti(L, -1, key);
    bool ok = lua_isnumber(L, -1);
    *out = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return ok;
}

// The raw length as an int count of array entries; the caller raises when
// it does not fit.
bool array_length(lua_State* L, int index, int* n) {
    // Ignores __len. The narrowed count means something only when the function returns true.
    size_t len = lua_rawlen(L, index);
    *n = static_cast<int>(len);
    return len <= INT_MAX;
}

}  // namespace

void push_font_extents(lua_State* L, const cairo_font_extents_t* extents) {
    push_fields(L, FONT_EXTENTS_FIELDS, *extents);
}

void read_font_extents(lua_State* L, int index, cairo_font_extents_t* extents) {
    // The last argument becomes the start of the message, as in "font extents entry 'ascent' must
    // be a number".
    read_fields(L, index, FONT_EXTENTS_FIELDS, extents, "font extents");
}

void push_text_extents(lua_State* L, const cairo_text_extents_t* extents) {
    push_fields(L, TEXT_EXTENTS_FIELDS, *extents);
}

void read_text_extents(lua_State* L, int index, cairo_text_extents_t* extents) {
    read_fields(L, index, TEXT_EXTENTS_FIELDS, extents, "text extents");
}

int check_glyphs(lua_State* L, int index) {
    // luaL_argerror below prints this as the argument number, so it has to be positive.
    index = lua_absindex(L, index);
    luaL_checktype(L, index, LUA_TTABLE);
    int n;
    if (!array_length(L, index, &n))
        luaL_argerror(L, index, "too many glyphs");
    for (int i = 1; i <= n; i++) {
        lua_rawgeti(L, index, i);
        if (!lua_istable(L, -1))
            luaL_error(L, "glyph %d is not a table", i);
        if (lua_rawlen(L, -1) != 3)
            luaL_error(L, "glyph %d should contain exactly 3 numbers", i);
        lua_Number v;
        if (!get_number(L, 1, &v))
            luaL_error(L, "index of glyph %d should be a number", i);
        // Truncated before the test to agree with number_to_glyph_index: -0.5 passes and becomes
        // glyph 0, while -1 raises. NaN passes as well and becomes 0.
        if (std::trunc(v) < 0)
            luaL_error(L, "index number of glyph %d is negative", i);
        if (!get_number(L, 2, &v))
            luaL_error(L, "x position for glyph %d should be a number", i);
        if (!get_number(L, 3, &v))
            luaL_error(L, "y position for glyph %d should be a number", i);
        lua_pop(L, 1);
    }
    return n;
}

// Expects n from check_glyphs on the same table; the results of get_number are ignored for that
// reason. A null result is ambiguous on its own, and n tells an empty array from a failed
// allocation.
cairo_glyph_t* copy_glyphs(lua_State* L, int index, int n) {
    if (n == 0)
        return nullptr;
    index = lua_absindex(L, index);
    cairo_glyph_t* glyphs = cairo_glyph_allocate(n);
    if (!glyphs)
        return nullptr;
    for (int i = 0; i < n; i++) {
        lua_rawgeti(L, index, i + 1);
        lua_Number glyph_index;
        get_number(L, 1, &glyph_index);
        // Passing the address of a cairo double works because lua_Number is a double here.
        get_number(L, 2, &glyphs[i].x);
        get_number(L, 3, &glyphs[i].y);
        glyphs[i].index = number_to_glyph_index(glyph_index);
        lua_pop(L, 1);
    }
    return glyphs;
}

cairo_glyph_t* read_glyphs(lua_State* L, int index, int* num_glyphs) {
    *num_glyphs = check_glyphs(L, index);
    cairo_glyph_t* glyphs = copy_glyphs(L, index, *num_glyphs);
    // Null with a count of 0 is the normal result for an empty array; only a positive count makes
    // it a failed allocation.
    if (*num_glyphs > 0 && !glyphs)
        luaL_error(L, "not enough memory");
    return glyphs;
}

void push_glyphs(lua_State* L, const cairo_glyph_t* glyphs, int num_glyphs) {
    lua_createtable(L, num_glyphs, 0);
    for (int i = 0; i < num_glyphs; i++) {
        lua_createtable(L, 3, 0);
        // A double holds integers exactly up to 2^53; a larger index is rounded.
        lua_pushnumber(L, static_cast<lua_Number>(glyphs[i].index));
        lua_rawseti(L, -2, 1);
        lua_pushnumber(L, glyphs[i].x);
        lua_rawseti(L, -2, 2);
        lua_pushnumber(L, glyphs[i].y);
        lua_rawseti(L, -2, 3);
        // Pops the finished glyph table into the outer one, shifting from C's base 0 to Lua's base
        // 1.
        lua_rawseti(L, -2, i + 1);
    }
}

int check_text_clusters(lua_State* L, int index, cairo_text_cluster_flags_t* flags) {
    index = lua_absindex(L, index);
    luaL_checktype(L, index, LUA_TTABLE);
    // This lookup may run an __index metamethod, so it comes before the length is taken; the raw
    // reads that follow run no script code.
    lua_getfield(L, index, "backward");
    *flags = lua_toboolean(L, -1) ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t(0);
    lua_pop(L, 1);
    int n;
    if (!array_length(L, index, &n))
        luaL_argerror(L, index, "too many text clusters");
    for (int i = 1; i <= n; i++) {
        lua_rawgeti(L, index, i);
        if (!lua_istable(L, -1))
            luaL_error(L, "text cluster %d is not a table", i);
        if (lua_rawlen(L, -1) != 2)
            luaL_error(L, "text cluster %d should contain exactly 2 numbers", i);
        lua_Number v;
        if (!get_number(L, 1, &v))
            luaL_error(L, "number of bytes of text cluster %d should be a number", i);
        // Tests the converted value, the same one copy_text_clusters stores: -0.5 truncates to 0
        // and passes, -1 raises.
        if (number_to_int(v) < 0)
            luaL_error(L, "number of bytes of text cluster %d is negative", i);
        if (!get_number(L, 2, &v))
            luaL_error(L, "number of glyphs of text cluster %d should be a number", i);
        if (number_to_int(v) < 0)
            luaL_error(L, "number of glyphs of text cluster %d is negative", i);
        lua_pop(L, 1);
    }
    return n;
}

// Works like copy_glyphs: n must come from check_text_clusters, and null means either no clusters
// or no memory.
cairo_text_cluster_t* copy_text_clusters(lua_State* L, int index, int n) {
    if (n == 0)
        return nullptr;
    index = lua_absindex(L, index);
    cairo_text_cluster_t* clusters = cairo_text_cluster_allocate(n);
    if (!clusters)
        return nullptr;
    for (int i = 0; i < n; i++) {
        lua_rawgeti(L, index, i + 1);
        lua_Number bytes, glyphs;
        get_number(L, 1, &bytes);
        get_number(L, 2, &glyphs);
        clusters[i].num_bytes = number_to_int(bytes);
        clusters[i].num_glyphs = number_to_int(glyphs);
        lua_pop(L, 1);
    }
    return clusters;
}

cairo_text_cluster_t* read_text_clusters(lua_State* L, int index, int* num_clusters,
                                         cairo_text_cluster_flags_t* flags) {
    *num_clusters = check_text_clusters(L, index, flags);
    cairo_text_cluster_t* clusters = copy_text_clusters(L, index, *num_clusters);
    // As in read_glyphs, the count separates an empty array from a failed allocation.
    if (*num_clusters > 0 && !clusters)
        luaL_error(L, "not enough memory");
    return clusters;
}

void push_text_clusters(lua_State* L, const cairo_text_cluster_t* clusters, int num_clusters,
                        cairo_text_cluster_flags_t flags) {
    // Array slots for the clusters plus one hash slot for "backward".
    lua_createtable(L, num_clusters, 1);
    for (int i = 0; i < num_clusters; i++) {
        lua_createtable(L, 2, 0);
        lua_pushnumber(L, clusters[i].num_bytes);
        lua_rawseti(L, -2, 1);
        lua_pushnumber(L, clusters[i].num_glyphs);
        lua_rawseti(L, -2, 2);
        lua_rawseti(L, -2, i + 1);
    }
    // Set even when false, so scripts find a boolean rather than nil, and check_text_clusters
    // reads the same flag back.
    lua_pushboolean(L, (flags & CAIRO_TEXT_CLUSTER_FLAG_BACKWARD) != 0);
    lua_setfield(L, -2, "backward");
}

}  // namespace talvik
