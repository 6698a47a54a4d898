/*
 * Opens and closes files for scripts, turning failures into Lua errors.
 */
#include "lua/core/ScriptFile.h"

#include "base/Filesystem.h"
#include "base/Log.h"

namespace talvik {

FILE* open_script_file(lua_State* L, const char* path) {
    FILE* file = platform_fopen(path, "wb");
    if (!file)
        luaL_error(L, "Could not open file %s for writing", path);
    return file;
}

void close_script_file(lua_State* L, FILE* file, const char* path, bool written) {
    // Closing comes first because luaL_error does not return: a failed write would otherwise leave
    // the file open.
    bool closed = fclose(file) == 0;
    if (!written || !closed) {
        log_message(LOG_ERROR, "Could not write file %s", path);
        luaL_error(L, "Could not write file %s", path);
    }
}

}  // namespace talvik
