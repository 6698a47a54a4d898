// Lua's package library asks for the program's path with
// GetModuleFileNameA into a buffer of MAX_PATH characters and stops the
// whole start with "unable to get ModuleFileName" when the path is longer,
// or is not ANSI at all. The build points the library's import of that
// call here (lua/core/CMakeLists.txt); the runtime sets package.path and
// package.cpath itself right after, so the answer only has to be harmless.
#include <windows.h>

#include <cstring>

namespace {

DWORD WINAPI module_file_name_for_lua(HMODULE, LPSTR buffer, DWORD size) {
    // A program "." in the current folder: Lua keeps the folder part ".".
    const char stand_in[] = ".\\talvik.exe";
    if (size < sizeof stand_in)
        return 0;
    memcpy(buffer, stand_in, sizeof stand_in);
    return DWORD(sizeof stand_in - 1);
}

}  // namespace

// What the library's renamed import slot holds.
extern "C" {
DWORD(WINAPI* talvik_lua_module_file_name_import)
(HMODULE, LPSTR, DWORD) asm("talvik_lua_module_file_name_import") = module_file_name_for_lua;
}
