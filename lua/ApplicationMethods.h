// The Application methods that the table in ApplicationLua.cpp names,
// defined by concern in ApplicationSystemLua.cpp, ApplicationLoadLua.cpp and
// ApplicationStorageLua.cpp, in that order here.
#pragma once

#include <lua.hpp>

#include "lua/ApplicationLua.h"
#include "storage/VFS.h"

namespace talvik {

int app_get_screen_size(lua_State* L);
int app_get_dpi_scale(lua_State* L);
int app_has_clipboard_text(lua_State* L);
int app_get_clipboard_text(lua_State* L);
int app_set_clipboard_text(lua_State* L);
int app_get_platform_name(lua_State* L);
int app_get_args(lua_State* L);
int app_get_base_directory(lua_State* L);
int app_get_desktop_directory(lua_State* L);
int app_stop(lua_State* L);
int app_invoke_idle(lua_State* L);
int app_flush_event_stream(lua_State* L);
int app_set_script_time_limit(lua_State* L);
int app_utf8_codepoint_byte_count(lua_State* L);

int app_load_script_as_block(lua_State* L);
int app_load_script(lua_State* L);
int app_load_json(lua_State* L);
int app_load_json_from_string(lua_State* L);
int app_dump_as_json(lua_State* L);
int app_dump_as_json_pretty(lua_State* L);
int app_load_svg(lua_State* L);
int app_load_picture(lua_State* L);
int app_resample_picture(lua_State* L);
int app_have_file(lua_State* L);
int app_preregister_font_file(lua_State* L);
int app_load_custom_font(lua_State* L);

int app_is_data_file_available(lua_State* L);
int app_try_chain_vfs_encrypted(lua_State* L);
int app_pop_vfs_chain(lua_State* L);
int app_save_results(lua_State* L);
int app_key_from_password(lua_State* L);
int app_key_from_passphrase(lua_State* L);
int app_save_debug_file(lua_State* L);
int app_set_file_data(lua_State* L);
int app_save_file(lua_State* L);

// The archive file of that name anywhere in the chain, or the "Could not
// open file" error.
ArchiveFile check_archive_file(lua_State* L, Application* app, const char* name);

}  // namespace talvik
