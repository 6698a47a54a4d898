// The one scripting state: globals, object types, running archive scripts.
#pragma once

#include "storage/VFS.h"

struct lua_State;

namespace talvik {

class Application;

// The one state is never closed; it stays reachable here until the process ends.
extern lua_State* g_scripting_state;

// A new state with every global scripts find; null (logged) when Lua
// cannot start or memory runs out.
lua_State* init_scripting(Application* application);
// Closes such a state, for a host that does (the runtime never closes its
// own): the application is released first (release_application), as the
// windows' close still calls scripts; the finalisers lua_close runs then
// can make nothing that would outlive the state.
void close_scripting(lua_State* L, Application* application);
// Those globals, into a state made elsewhere; false (logged, the state to
// be closed) when memory runs out.
bool open_scripting_globals(lua_State* L, Application* application);
bool run_init_script(lua_State* L, const ArchiveFile& file);
bool load_and_run_script(lua_State* L, const ArchiveFile& file);
bool call_setup(lua_State* L);
// Compiles an archive file (text or precompiled) into a function on the
// stack, named as stored; returns the lua_load status (message on the stack).
int load_archive_chunk(lua_State* L, const ArchiveFile& file);
// Whether chunks are named as files, so that positions read
// Talvik_main.lua:6: (the authors' kit) instead of the runtime's
// [string "Talvik_main.lua"]:6:.
void set_chunks_named_as_files(bool as_files);

}  // namespace talvik
