// Reading script values the same way in every piece of glue.
#pragma once

#include <lua.hpp>

namespace talvik {

// A script number converted for an int parameter: truncated toward zero and
// clamped to int's range (NaN gives 0), never undefined.
int number_to_int(lua_Number n);

// Where a colour component of a table was found.
enum class ColorField { NONE, UNIT, BYTE };
// Pushes the component's unit field (0 to 1, "r") or, when that is nil, its
// byte field (0 to 255, "r_byte"), nil when both are, and says which it
// pushed. Raises "color component %s should be a number" for a field that
// holds anything else. Exactly one value is pushed either way.
ColorField push_color_field(lua_State* L, int table, const char* field, const char* byte_field);

}  // namespace talvik
