// Files that scripts write to disk themselves (debug files, screenshots of
// surfaces): one rule for where they may go and how failures read.
#pragma once

#include <lua.hpp>

#include <cstdio>

namespace talvik {

// Opens the disk path for writing, or raises "Could not open file %s for
// writing". Nothing between this and close_script_file may raise.
FILE* open_script_file(lua_State* L, const char* path);
// Closes the file; raises "Could not write file %s" (after logging it) when
// written is false or the close fails, as a full disk often shows only then.
void close_script_file(lua_State* L, FILE* file, const char* path, bool written);

}  // namespace talvik
