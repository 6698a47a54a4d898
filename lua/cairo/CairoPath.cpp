// Path objects (copies of a context's path) and their iteration.
#include "lua/cairo/CairoBinder.h"
#include "lua/cairo/CairoModule.h"

#include "base/Log.h"

#include <algorithm>

namespace talvik {

namespace {

// A script may hand the iterator any position, but only one where an
// element starts may be read as a header: elsewhere the data are points.
// The iterator remembers the last position it returned for its own path,
// so a for loop never walks; any other position is checked from the start.
bool starts_element(lua_State* L, const cairo_path_t* path, lua_Integer pos) {
    if (pos < 0 || pos >= path->num_data)
        return false;
    if (lua_rawequal(L, 1, lua_upvalueindex(1)) && lua_tointeger(L, lua_upvalueindex(2)) == pos)
        return true;
    lua_Integer i = 0;
    while (i < pos)
        i += path->data[i].header.length;
    return i == pos;
}

int path_next(lua_State* L) {
    cairo_path_t* path = check_object<cairo_path_t>(L, 1);
    lua_Integer pos = 0;
    if (!lua_isnoneornil(L, 2)) {
        lua_Integer prev = luaL_checkinteger(L, 2);
        if (!starts_element(L, path, prev))
            return luaL_argerror(L, 2, "path index out of range");
        pos = prev + path->data[prev].header.length;
    }
    if (pos >= path->num_data)
        return 0;
    ASSERT(path->data[pos].header.length >= 1 && pos + path->data[pos].header.length <= path->num_data);
    // A copy: the pushes below may run a finaliser that releases the path.
    // An element has a header and at most three points.
    cairo_path_data_t element[4];
    std::copy_n(&path->data[pos], std::min(path->data[pos].header.length, 4), element);
    if (lua_rawequal(L, 1, lua_upvalueindex(1))) {
        lua_pushinteger(L, pos);
        lua_replace(L, lua_upvalueindex(2));
    }
    lua_pushinteger(L, pos);
    int num_points;
    switch (element[0].header.type) {
    case CAIRO_PATH_MOVE_TO:
        lua_pushstring(L, "move-to");
        num_points = 1;
        break;
    case CAIRO_PATH_LINE_TO:
        lua_pushstring(L, "line-to");
        num_points = 1;
        break;
    case CAIRO_PATH_CURVE_TO:
        lua_pushstring(L, "curve-to");
        num_points = 3;
        break;
    default:
        lua_pushstring(L, "close-path");
        lua_pushnil(L);
        return 3;
    }
    lua_createtable(L, 2 * num_points, 0);
    for (int i = 0; i < num_points; i++) {
        lua_pushnumber(L, element[i + 1].point.x);
        lua_rawseti(L, -2, 2 * i + 1);
        lua_pushnumber(L, element[i + 1].point.y);
        lua_rawseti(L, -2, 2 * i + 2);
    }
    return 3;
}

// for pos, kind, points in path:each() do ... end
int each(lua_State* L) {
    check_object<cairo_path_t>(L, 1);
    lua_pushvalue(L, 1);
    lua_pushinteger(L, -1);
    lua_pushcclosure(L, path_next, 2);
    lua_pushvalue(L, 1);
    return 2;
}

const luaL_Reg PATH_METHODS[] = {
    {"each", each},
    {"__tostring", tostring_object<cairo_path_t>},
    {"__gc", gc_object<cairo_path_t>},
    {nullptr, nullptr},
};

}  // namespace

const ObjectKind PATH_KIND = {KindOf<cairo_path_t>::KEY, "cairo path object", nullptr, PATH_METHODS};

}  // namespace talvik
