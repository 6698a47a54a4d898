// The Application methods that ask the system and steer the loop: screen,
// clipboard, platform, arguments, folders, stop, idle callbacks.
#include "lua/ApplicationMethods.h"

#include <cstdio>
#include <cstdlib>

#include "host/Application.h"
#include "base/Log.h"
#include "lua/core/LuaType.h"
#include "lua/core/LuaValues.h"
#include "lua/core/ScriptWatch.h"
#include "base/Platform.h"

#include <SDL.h>

namespace talvik {

// Reads the current mode of display index 0, whichever display a window is on, and returns its
// width, then its height.
int app_get_screen_size(lua_State* L) {
    check_application(L);
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0) {
        // No values are defined then; the caller gets two nils.
        log_message(LOG_ERROR, "SDL_GetCurrentDisplayMode failed: %s", SDL_GetError());
        return 0;
    }
    lua_pushinteger(L, mode.w);
    lua_pushinteger(L, mode.h);
    return 2;
}

int app_get_dpi_scale(lua_State* L) {
    check_application(L);
    lua_pushnumber(L, platform_dpi_scale());
    return 1;
}

int app_has_clipboard_text(lua_State* L) {
    check_application(L);
    lua_pushboolean(L, SDL_HasClipboardText() == SDL_TRUE);
    return 1;
}

// SDL hands over an allocated copy that must go back through SDL_free. The push is protected
// because a plain push that ran out of memory would jump past that free.
int app_get_clipboard_text(lua_State* L) {
    check_application(L);
    char* text = SDL_GetClipboardText();
    // SDL gives an empty string, never null, when it has no text.
    bool pushed = true;
    // Null and empty text both become nil, so a script cannot tell an empty clipboard from a
    // failed read.
    if (text && text[0] != '\0')
        pushed = push_string_protected(L, text);
    else
        lua_pushnil(L);
    SDL_free(text);
    // Raised only after the free above, since lua_error never returns.
    return pushed ? 1 : lua_error(L);
}

int app_set_clipboard_text(lua_State* L) {
    check_application(L);
    const char* text = luaL_checkstring(L, 2);
    // A failure is only logged; the script gets no result and no error.
    if (SDL_SetClipboardText(text) != 0)
        log_message(LOG_ERROR, "SDL_SetClipboardText failed: %s", SDL_GetError());
    return 0;
}

int app_get_platform_name(lua_State* L) {
    check_application(L);
    lua_pushstring(L, platform_name());
    return 1;
}

int app_get_args(lua_State* L) {
    Application* app = check_application(L);
    lua_createtable(L, app->arg_count(), 0);
    for (int i = 0; i < app->arg_count(); ++i) {
        lua_pushstring(L, app->arg(i));
        // Arguments count from 0 here and from 1 in the table: arg(0) lands at index 1.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int app_get_base_directory(lua_State* L) {
    lua_pushstring(L, check_application(L)->script_base_dir());
    return 1;
}

int app_get_desktop_directory(lua_State* L) {
    const char* desktop = check_application(L)->desktop_dir();
    if (desktop)
        lua_pushstring(L, desktop);
    else
        lua_pushnil(L);
    return 1;
}

int app_stop(lua_State* L) {
    check_application(L)->stop();
    return 0;
}

namespace {

// Copies the record and frees it before the script function runs, so no heap block is held during
// the call. The reference goes last because the call still needs it.
void run_script_idle_callback(void* data) {
    LuaCallback* record = static_cast<LuaCallback*>(data);
    LuaCallback callback = *record;
    free(record);
    call_lua_callback(callback, "invoke_idle_callback");
    release_lua_callback(callback);
}

// Counterpart of run_script_idle_callback for a callback that will not run. Each of the two frees
// the record, so a record may go to just one of them, once.
void drop_script_idle_callback(void* data) {
    LuaCallback* record = static_cast<LuaCallback*>(data);
    release_lua_callback(*record);
    free(record);
}

}  // namespace

// Moves the function into a heap record that outlives this call; once queued, the record belongs
// to the run or drop callback.
int app_invoke_idle(lua_State* L) {
    Application* app = check_application(L);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    if (lua_gettop(L) != 2)
        return luaL_argerror(L, 2, "Two args expected: application and function");
    // The reference first: taking it may raise, with nothing yet to free.
    LuaCallback callback = NO_LUA_CALLBACK;
    set_lua_callback(callback, L, 2);
    LuaCallback* record = static_cast<LuaCallback*>(malloc(sizeof(LuaCallback)));
    if (!record) {
        // Must come before luaL_error, which does not return; otherwise the reference would leak.
        release_lua_callback(callback);
        return luaL_error(L, "not enough memory");
    }
    *record = callback;
    // When the application refuses the callback, the record is still owned here and is dropped;
    // the script sees no error.
    if (!app->add_idle_callback(run_script_idle_callback, drop_script_idle_callback, record))
        drop_script_idle_callback(record);
    return 0;
}

int app_flush_event_stream(lua_State* L) {
    check_application(L)->flush_event_stream();
    return 0;
}

// A day at most: any longer is as good as none, which 0 says.
int app_set_script_time_limit(lua_State* L) {
    check_application(L);
    lua_Number seconds = luaL_checknumber(L, 2);
    // Written as a negated range so that NaN, which fails every comparison, is refused too.
    if (!(seconds >= 0 && seconds <= 86400))
        return luaL_argerror(L, 2, "time limit must be 0 (none) to 86400 seconds");
    set_script_time_limit(double(seconds));
    return 0;
}

// Not a method: the byte value is the first argument (called with a dot).
int app_utf8_codepoint_byte_count(lua_State* L) {
    lua_Number value = luaL_checknumber(L, 1);
    unsigned byte = low_byte(value);
    int count = 0;
    // Classifies a UTF-8 lead byte: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3. Continuation bytes
    // (0x80 to 0xBF), 0xC0, 0xC1 and anything above 0xF4 cannot start a valid sequence and raise
    // the error.
    if (byte <= 0x7F)
        count = 1;
    else if (byte >= 0xC2 && byte <= 0xDF)
        count = 2;
    else if (byte >= 0xE0 && byte <= 0xEF)
        count = 3;
    else if (byte >= 0xF0 && byte <= 0xF4)
        count = 4;
    else {
        // lua_pushfstring knows no %x.
        char text[64];
        // Prints the number the script passed, cut to an unsigned, rather than the byte that was
        // tested.
        snprintf(text, sizeof text, "utf8_codepoint_byte_count: Invalid character 0x%x",
                 unsigned(number_to_int64(value)));
        return luaL_error(L, "%s", text);
    }
    lua_pushinteger(L, count);
    return 1;
}

}  // namespace talvik
