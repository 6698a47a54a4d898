// Reading script values the same way in every piece of glue.
#pragma once

#include <cstdint>
#include <lua.hpp>

namespace talvik {

// Integer arguments are read as numbers and converted here, never with
// luaL_checkinteger: lua_Integer has 32 bits in the 32-bit build, where it
// would turn every value beyond 2^31 into INT_MIN before any range check.

// A script number converted for an int parameter: truncated toward zero and
// clamped to int's range (NaN gives 0), never undefined.
int number_to_int(lua_Number n);

// The same for a 64-bit parameter, clamped to int64_t's range.
int64_t number_to_int64(lua_Number n);

// An argument for a uint32_t parameter, truncated toward zero; outside 0 to
// UINT32_MAX, NaN included, it raises `message` as an argument error.
uint32_t check_uint32(lua_State* L, int arg, const char* message);

// The low 8 bits of a number truncated toward zero, for any value (0 for
// NaN and the infinities).
uint8_t low_byte(lua_Number value);

// Where a colour component of a table was found.
enum class ColorField { NONE, UNIT, BYTE };
// Pushes the component's unit field (0 to 1, "r") or, when that is nil, its
// byte field (0 to 255, "r_byte"), nil when both are, and says which it
// pushed. Raises "color component %s should be a number" for a field that
// holds anything else. Exactly one value is pushed either way.
ColorField push_color_field(lua_State* L, int table, const char* field, const char* byte_field);

}  // namespace talvik
