// The pattern kind and the module functions that make patterns.
#include "lua/cairo/CairoBinder.h"
#include "lua/cairo/CairoModule.h"

namespace talvik {

namespace {

// Named arrays because a string literal cannot be a template argument, and bind_pattern_getter
// takes its error text as one.
constexpr char NOT_LINEAR[] = "pattern is not a linear gradient";
constexpr char NOT_RADIAL[] = "pattern is not a radial gradient";
constexpr char NOT_SOLID[] = "pattern is not a solid color";
constexpr char NOT_SURFACE[] = "pattern is not a surface pattern";

int get_type(lua_State* L) {
    static const char* const NAMES[] = {"solid", "surface", "linear", "radial"};
    int type = cairo_pattern_get_type(check_object<cairo_pattern_t>(L, 1));
    // NAMES follows the order of cairo_pattern_type_t, so type 2 gives "linear". Types past the
    // four, such as a mesh pattern (4), give "<invalid>" instead of reading beyond the array.
    lua_pushstring(L, type >= 0 && type < 4 ? NAMES[type] : "<invalid>");
    return 1;
}

// The pattern type is tested before the numbers are read.
cairo_pattern_t* check_gradient(lua_State* L, const char* method) {
    cairo_pattern_t* pattern = check_object<cairo_pattern_t>(L, 1);
    cairo_pattern_type_t type = cairo_pattern_get_type(pattern);
    // Only these two types hold color stops. Given another type, cairo would put the pattern
    // itself into a lasting error state; raising here leaves it usable. luaL_error does not
    // return, so callers get a gradient or nothing.
    if (type != CAIRO_PATTERN_TYPE_LINEAR && type != CAIRO_PATTERN_TYPE_RADIAL)
        luaL_error(L, "%s() only works on gradient patterns", method);
    return pattern;
}

// Every number is read before cairo is called, so a bad argument raises with no stop added. The
// stop is opaque: get_color_stops reports an alpha of 1 for it.
int add_color_stop_rgb(lua_State* L) {
    cairo_pattern_t* pattern = check_gradient(L, "add_color_stop_rgb");
    double offset = luaL_checknumber(L, 2);
    double r = luaL_checknumber(L, 3);
    double g = luaL_checknumber(L, 4);
    double b = luaL_checknumber(L, 5);
    cairo_pattern_add_color_stop_rgb(pattern, offset, r, g, b);
    return 0;
}

// Alpha is required here, and the color is given without being multiplied by it: half-transparent
// red is 1, 0, 0, 0.5.
int add_color_stop_rgba(lua_State* L) {
    cairo_pattern_t* pattern = check_gradient(L, "add_color_stop_rgba");
    double offset = luaL_checknumber(L, 2);
    double r = luaL_checknumber(L, 3);
    double g = luaL_checknumber(L, 4);
    double b = luaL_checknumber(L, 5);
    double a = luaL_checknumber(L, 6);
    cairo_pattern_add_color_stop_rgba(pattern, offset, r, g, b, a);
    return 0;
}

// The tables made may run a finaliser that releases the pattern: it is
// taken again for each stop (one it no longer has reads as zeros).
int get_color_stops(lua_State* L) {
    // Starts at zero because cairo writes the count only when it succeeds.
    int count = 0;
    if (cairo_pattern_get_color_stop_count(check_object<cairo_pattern_t>(L, 1), &count) ==
        CAIRO_STATUS_PATTERN_TYPE_MISMATCH)
        return luaL_error(L, "pattern is not a gradient");
    lua_createtable(L, count, 0);
    for (int i = 0; i < count; i++) {
        // Cleared on each round: cairo leaves the outputs alone when it fails, and a missing stop
        // would otherwise repeat the values of the one before.
        double stop[5] = {};
        cairo_pattern_get_color_stop_rgba(check_object<cairo_pattern_t>(L, 1), i, &stop[0], &stop[1], &stop[2],
                                          &stop[3], &stop[4]);
        lua_createtable(L, 5, 0);
        for (int j = 0; j < 5; j++) {
            lua_pushnumber(L, stop[j]);
            lua_rawseti(L, -2, j + 1);
        }
        // Lua arrays start at 1, so stop i goes to i + 1. Each entry is offset, red, green, blue,
        // alpha: an opaque black to white gradient gives {{0, 0, 0, 0, 1}, {1, 1, 1, 1, 1}}.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

// Getters that suit a single pattern type are paired with the message for that type; the extend,
// filter and matrix entries apply to patterns of all types and need none.
const luaL_Reg PATTERN_METHODS[] = {
    {"get_type", get_type},
    {"add_color_stop_rgb", add_color_stop_rgb},
    {"add_color_stop_rgba", add_color_stop_rgba},
    {"get_color_stops", get_color_stops},
    {"get_linear_points", bind_pattern_getter<cairo_pattern_get_linear_points, NOT_LINEAR>},
    {"get_radial_circles", bind_pattern_getter<cairo_pattern_get_radial_circles, NOT_RADIAL>},
    {"get_rgba", bind_pattern_getter<cairo_pattern_get_rgba, NOT_SOLID>},
    {"get_surface", bind_pattern_getter<cairo_pattern_get_surface, NOT_SURFACE>},
    {"set_extend", bind<cairo_pattern_set_extend>},
    {"get_extend", bind<cairo_pattern_get_extend>},
    {"set_filter", bind<cairo_pattern_set_filter>},
    {"get_filter", bind<cairo_pattern_get_filter>},
    {"set_matrix", bind<cairo_pattern_set_matrix>},
    {"get_matrix", bind<cairo_pattern_get_matrix>},
    {"__eq", eq_object<cairo_pattern_t>},
    {"status", status_of<cairo_pattern_t, cairo_pattern_status>},
    {"__tostring", tostring_object<cairo_pattern_t>},
    {"__gc", gc_object<cairo_pattern_t>},
    {nullptr, nullptr},
};

}  // namespace

const ObjectKind PATTERN_KIND = {KindOf<cairo_pattern_t>::KEY, "cairo pattern object", nullptr, PATTERN_METHODS};

int pattern_create_rgb(lua_State* L) { return bind<cairo_pattern_create_rgb>(L); }
int pattern_create_rgba(lua_State* L) { return bind<cairo_pattern_create_rgba>(L); }
int pattern_create_linear(lua_State* L) { return bind<cairo_pattern_create_linear>(L); }
int pattern_create_radial(lua_State* L) { return bind<cairo_pattern_create_radial>(L); }
// The pattern takes its own reference on the surface, so a script may drop or release the surface
// object and go on using the pattern.
int pattern_create_for_surface(lua_State* L) { return bind<cairo_pattern_create_for_surface>(L); }

}  // namespace talvik
