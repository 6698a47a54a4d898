/*
 * Converts script numbers to C++ integers and reads colour components from tables. The conversions
 * settle NaN and the range before the cast, because casting a value that the integer type cannot
 * hold is undefined. The colour lookup leaves its value on the Lua stack for the caller.
 */
#include "lua/core/LuaValues.h"

#include <climits>
#include <cmath>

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

int64_t number_to_int64(lua_Number n) {
    if (!(n == n))
        return 0;
    // 2^63 is exact as a double; INT64_MAX is not.
    if (n >= 9223372036854775808.0)
        return INT64_MAX;
    if (n <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(n);
}

uint32_t check_uint32(lua_State* L, int arg, const char* message) {
    lua_Number n = luaL_checknumber(L, arg);
    // Truncation keeps what lies strictly between -1 and 2^32.
    luaL_argcheck(L, n > -1 && n < 4294967296.0, arg, message);
    return static_cast<uint32_t>(n);
}

// Wraps modulo 256 rather than clamping: 300 gives 44, and -1.5 truncates to -1 and gives 255.
uint8_t low_byte(lua_Number value) {
    lua_Number t = std::trunc(value);
    if (!std::isfinite(t))
        return 0;
    lua_Number m = std::fmod(t, 256.0);
    if (m < 0)
        m += 256;
    return static_cast<uint8_t>(m);
}

ColorField push_color_field(lua_State* L, int table, const char* field, const char* byte_field) {
    // The pushes below would shift a relative index, so it is made absolute first.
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
