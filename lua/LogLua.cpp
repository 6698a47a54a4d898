/*
 * Gives scripts a global table whose functions each hand one message, at a fixed level, to a
 * shared helper.
 */
#include "lua/LogLua.h"

#include "base/Log.h"

namespace talvik {

namespace {

int log_with_level(lua_State* L, int level) {
    const char* text = luaL_checkstring(L, 1);
    // The script's text is an argument, not the format, so a % in it prints as it stands.
    log_message(level, "lua: %s", text);
    return 0;
}

int log_trace(lua_State* L) { return log_with_level(L, LOG_TRACE); }
int log_info(lua_State* L) { return log_with_level(L, LOG_INFO); }
int log_warning(lua_State* L) { return log_with_level(L, LOG_WARNING); }
int log_error(lua_State* L) { return log_with_level(L, LOG_ERROR); }

const luaL_Reg LOG_FUNCTIONS[] = {
    {"trace", log_trace}, {"info", log_info}, {"warning", log_warning}, {"error", log_error}, {nullptr, nullptr},
};

}  // namespace

void register_log_functions(lua_State* L) {
    lua_newtable(L);
    luaL_setfuncs(L, LOG_FUNCTIONS, 0);
    // Pops the table, so the stack ends as it began.
    lua_setglobal(L, "Log");
}

}  // namespace talvik
