// The scripts' side of the log.
#pragma once

#include <lua.hpp>

namespace talvik {

// The global "Log" table with trace, info, warning and error.
void register_log_functions(lua_State* L);

}  // namespace talvik
