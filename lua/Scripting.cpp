#include "lua/Scripting.h"

#include <SDL.h>
#include <cstdio>

#include <cstring>

#include "host/Application.h"
#include "lua/ApplicationLua.h"
#include "lua/cairo/CairoLua.h"
#include "base/ContestConfig.h"
#include "base/Log.h"
#include "lua/LogLua.h"
#include "lua/core/LuaType.h"
#include "lua/core/ScriptWatch.h"
#include "lua/core/ScriptErrors.h"
#include "host/Clock.h"
#include "lua/SVGLua.h"
#include "lua/WindowLua.h"

namespace talvik {

namespace {

struct ChunkReader {
    const ArchiveFile* file;
    bool done;
};

const char* read_whole_file(lua_State*, void* data, size_t* size) {
    ChunkReader* reader = static_cast<ChunkReader*>(data);
    if (reader->done) {
        *size = 0;
        return nullptr;
    }
    reader->done = true;
    *size = reader->file->size;
    return reinterpret_cast<const char*>(reader->file->data);
}

// A script may give the globals a metatable whose __index raises for
// unknown names: the lookup then runs in protected mode too.
int get_setup(lua_State* L) {
    lua_getglobal(L, "setup");
    return 1;
}

}  // namespace

namespace {

// The close button reaches the quit count only through SDL's look at the
// window system, which the loop cannot make while a script runs.
void pump_window_events() { SDL_PumpEvents(); }

// require finds scripts beside the program and nowhere else: not from
// LUA_PATH or the system's Lua folders, whatever the machine has. No native
// modules: a DLL that lands in a downloads folder beside the program must
// not be loaded.
// The base directory ends with the platform's separator.
void set_package_paths(lua_State* L, const char* base_directory) {
    size_t length = strlen(base_directory);
    int separator = length ? base_directory[length - 1] : '/';
    lua_getglobal(L, "package");
    lua_pushfstring(L, "%s?.lua;%s?%cinit.lua", base_directory, base_directory, separator);
    lua_setfield(L, -2, "path");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    lua_pop(L, 1);
}

int open_globals(lua_State* L) {
    auto* application = static_cast<Application*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    watch_script_state(L);
    set_script_watch_pump(pump_window_events);
    luaL_openlibs(L);
    set_package_paths(L, application->base_dir());
    open_cairo_module(L);
    lua_setglobal(L, "Cairo");
    register_log_functions(L);
    register_application_types(L);
    register_window_type(L);
    register_svg_image_type(L);
    register_svg_shape_type(L);
    push_application(L, application);
    lua_setglobal(L, "application");
    lua_pushnumber(L, CONTEST_YEAR);
    lua_setglobal(L, "TALVIK_YEAR");
    lua_pushstring(L, CONTEST_YEAR_TEXT);
    lua_setglobal(L, "TALVIK_YEAR_STR");
    return 0;
}

}  // namespace

lua_State* g_scripting_state = nullptr;

// In protected mode: memory running out meanwhile is an error to report,
// not a panic that ends the process.
bool open_scripting_globals(lua_State* L, Application* application) {
    // Neither push allocates.
    lua_pushcfunction(L, open_globals);
    lua_pushlightuserdata(L, application);
    if (lua_pcall(L, 1, 0, 0) == LUA_OK)
        return true;
    log_message(LOG_ERROR, "Could not initialize Lua: %s", lua_error_text(L, -1));
    lua_pop(L, 1);
    return false;
}

lua_State* init_scripting(Application* application) {
    lua_State* L = luaL_newstate();
    if (!L) {
        log_message(LOG_ERROR, "Could not initialize Lua");
        return nullptr;
    }
    if (!open_scripting_globals(L, application)) {
        lua_close(L);
        return nullptr;
    }
    g_scripting_state = L;
    // Repeated errors are counted on the loop's clock, which a replay drives.
    set_script_error_clock([] { return current_clock().now_ms(); });
    return L;
}

void close_scripting(lua_State* L, Application* application) {
    release_application(L, application);
    if (g_scripting_state == L)
        g_scripting_state = nullptr;
    close_lua_state(L);
}

namespace {

bool g_chunks_named_as_files = false;

}  // namespace

void set_chunks_named_as_files(bool as_files) { g_chunks_named_as_files = as_files; }

namespace {

struct ChunkLoad {
    const ArchiveFile* file;
    const char* name;
    int status;
};

// Leaves the chunk or lua_load's message as the one result.
int load_chunk(lua_State* L) {
    ChunkLoad* load = static_cast<ChunkLoad*>(lua_touserdata(L, 1));
    ChunkReader reader = {load->file, false};
    load->status = lua_load(L, read_whole_file, &reader, load->name, nullptr);
    return 1;
}

}  // namespace

int load_archive_chunk(lua_State* L, const ArchiveFile& file) {
    // The chunk is named as stored, without '@' or '=', so messages read
    // [string "Talvik_main.lua"]:12: ...; with '@' they read
    // Talvik_main.lua:12: (a name too long for the buffer stays as stored).
    char as_file[512];
    const char* name = file.name;
    if (g_chunks_named_as_files && snprintf(as_file, sizeof as_file, "@%s", file.name) < int(sizeof as_file))
        name = as_file;
    // The parser reads the archive's bytes in place: a finaliser run by its
    // collection steps could replace the file (set_file_data) or pop its
    // archive from the chain.
    ChunkLoad load = {&file, name, LUA_OK};
    // Neither push allocates.
    lua_pushcfunction(L, load_chunk);
    lua_pushlightuserdata(L, &load);
    int status = pcall_collector_resting(L, 1, 1);
    return status != LUA_OK ? status : load.status;
}

bool load_and_run_script(lua_State* L, const ArchiveFile& file) {
    if (load_archive_chunk(L, file) != LUA_OK) {
        log_message(LOG_ERROR, "Could not load script %s: %s", file.name, lua_error_text(L, -1));
        lua_pop(L, 1);
        return false;
    }
    int status = watched_pcall(L, 0, 0, 0, file.name, ScriptCallKind::START_UP);
    if (status != LUA_OK) {
        log_message(LOG_ERROR, "Could not run script %s: %s", file.name,
                    status == SCRIPT_CALL_STOPPED ? script_stop_message() : lua_error_text(L, -1));
        lua_pop(L, 1);
        return false;
    }
    return true;
}

bool call_setup(lua_State* L) {
    lua_pushcfunction(L, get_setup);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
        log_message(LOG_ERROR, "setup() error: %s", lua_error_text(L, -1));
        lua_pop(L, 1);
        return false;
    }
    if (lua_isnil(L, -1)) {
        log_message(LOG_WARNING, "lua: no setup() function");
        lua_pop(L, 1);
        return false;
    }
    return call_protected(L, 0, "setup()", ScriptCallKind::START_UP);
}

bool run_init_script(lua_State* L, const ArchiveFile& file) { return load_and_run_script(L, file) && call_setup(L); }

}  // namespace talvik
