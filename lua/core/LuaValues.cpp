#include "lua/core/LuaValues.h"

#include <climits>

namespace talvik {

int number_to_int(lua_Number n) {
    if (!(n == n))
        return 0;
    if (n >= static_cast<lua_Number>(INT_MAX))
        return INT_MAX;
    if (n <= static_cast<lua_Number>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(n);
}

ColorField push_color_field(lua_State* L, int table, const char* field, const char* byte_field) {
    table = lua_absindex(L, table);
    lua_getfield(L, table, field);
    if (lua_type(L, -1) == LUA_TNUMBER)
        return ColorField::UNIT;
    if (!lua_isnil(L, -1))
        luaL_error(L, "color component %s should be a number", field);
    lua_pop(L, 1);
    lua_getfield(L, table, byte_field);
    if (lua_type(L, -1) == LUA_TNUMBER)
        return ColorField::BYTE;
    if (!lua_isnil(L, -1))
        luaL_error(L, "color component %s should be a number", byte_field);
    return ColorField::NONE;
}

}  // namespace talvik
