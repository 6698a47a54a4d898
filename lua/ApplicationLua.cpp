// The "Talvik.Application" type: its object, its windows and its method
// table. The methods are thin wrappers that check arguments and call the
// host, grouped by concern in ApplicationSystemLua, ApplicationLoadLua and
// ApplicationStorageLua. The table keeps the documented registration order.
#include "lua/ApplicationLua.h"

#include "base/Log.h"
#include "host/Application.h"
#include "host/CustomFont.h"
#include "host/Window.h"
#include "lua/ApplicationMethods.h"
#include "lua/WindowLua.h"
#include "lua/core/LuaType.h"
#include "lua/core/LuaValues.h"

namespace talvik {

Application* check_application(lua_State* L) { return check_live<ApplicationObject>(L, 1, APPLICATION_KIND)->ptr; }

namespace {

// The application itself outlives the state; only the object is released.
int app_gc(lua_State* L) {
    log_message(LOG_TRACE, "Application:__gc");
    check_record<ApplicationObject>(L, 1, APPLICATION_KIND)->ptr = nullptr;
    return 0;
}

ApplicationObject* check_application_object(lua_State* L) {
    return check_live<ApplicationObject>(L, 1, APPLICATION_KIND);
}

// The new window (or none) replaces the old one, which is destroyed; a
// failed creation therefore also removes the old window.
int install_window(lua_State* L, ApplicationObject* object, Window* window) {
    Application* app = object->ptr;
    // Before the old window closes: a completion delivered meanwhile may
    // make yet another window and install its own close handler on it.
    if (window)
        window->set_close_callback([](void* a, const WindowEvent&) { static_cast<Application*>(a)->stop(); }, app);
    // The completions the old window's close delivers may release the
    // object: the application read above is used from here on.
    app->replace_window(window);
    sync_window_object(L, object, app);
    lua_pushnil(L);  // scripts get the window with get_window
    return 1;
}

int app_create_window_size_border(lua_State* L) {
    ApplicationObject* object = check_application_object(L);
    int width = number_to_int(luaL_checknumber(L, 2));
    int height = number_to_int(luaL_checknumber(L, 3));
    log_message(LOG_TRACE, "Application:create_window_size_border(%d, %d)", width, height);
    return install_window(L, object, create_window_size_border(width, height));
}

int app_create_window_size(lua_State* L) {
    ApplicationObject* object = check_application_object(L);
    int width = number_to_int(luaL_checknumber(L, 2));
    int height = number_to_int(luaL_checknumber(L, 3));
    log_message(LOG_TRACE, "Application:create_window_size(%d, %d)", width, height);
    return install_window(L, object, create_window_size(width, height));
}

int app_create_window_fullscreen(lua_State* L) {
    ApplicationObject* object = check_application_object(L);
    log_message(LOG_TRACE, "Application:create_window_fullscreen()");
    return install_window(L, object, create_window_fullscreen());
}

int app_get_window(lua_State* L) {
    ApplicationObject* object = check_application_object(L);
    if (object->window_ref == 0)
        lua_pushnil(L);
    else
        lua_rawgeti(L, LUA_REGISTRYINDEX, object->window_ref);
    return 1;
}

const luaL_Reg APPLICATION_METHODS[] = {
    {"__gc", app_gc},
    {"create_window_size_border", app_create_window_size_border},
    {"create_window_size", app_create_window_size},
    {"create_window_fullscreen", app_create_window_fullscreen},
    {"get_window", app_get_window},
    {"get_platform_name", app_get_platform_name},
    {"get_args", app_get_args},
    {"get_screen_size", app_get_screen_size},
    {"get_dpi_scale", app_get_dpi_scale},
    {"get_base_directory", app_get_base_directory},
    {"get_desktop_directory", app_get_desktop_directory},
    {"stop", app_stop},
    {"invoke_idle", app_invoke_idle},
    {"flush_event_stream", app_flush_event_stream},
    {"set_script_time_limit", app_set_script_time_limit},
    {"load_script_as_block", app_load_script_as_block},
    {"load_script", app_load_script},
    {"load_json", app_load_json},
    {"load_json_from_string", app_load_json_from_string},
    {"load_svg", app_load_svg},
    {"load_picture", app_load_picture},
    {"have_file", app_have_file},
    {"resample_picture", app_resample_picture},
    {"is_data_file_available", app_is_data_file_available},
    {"try_chain_vfs_encrypted", app_try_chain_vfs_encrypted},
    {"pop_vfs_chain", app_pop_vfs_chain},
    {"save_results", app_save_results},
    {"preregister_font_file", app_preregister_font_file},
    {"load_custom_font", app_load_custom_font},
    {"dump_as_json", app_dump_as_json},
    {"dump_as_json_pretty", app_dump_as_json_pretty},
    {"save_debug_file", app_save_debug_file},
    {"set_file_data", app_set_file_data},
    {"save_file", app_save_file},
    {"utf8_codepoint_byte_count", app_utf8_codepoint_byte_count},
    {"has_clipboard_text", app_has_clipboard_text},
    {"get_clipboard_text", app_get_clipboard_text},
    {"set_clipboard_text", app_set_clipboard_text},
    {"key_from_password", app_key_from_password},
    {"key_from_passphrase", app_key_from_passphrase},
    {nullptr, nullptr},
};
}  // namespace

// A key has nothing to release: it is a type tag on its bytes.
const ObjectKind ENCRYPTION_KEY_KIND = {"Talvik.EncryptionKey", nullptr, nullptr, nullptr};
const ObjectKind PASSPHRASE_KEY_KIND = {"Talvik.PassphraseKey", nullptr, nullptr, nullptr};
const ObjectKind APPLICATION_KIND = {"Talvik.Application", nullptr, nullptr, APPLICATION_METHODS};

void register_application_types(lua_State* L) {
    register_object_kind(L, ENCRYPTION_KEY_KIND);
    register_object_kind(L, PASSPHRASE_KEY_KIND);
    register_object_kind(L, APPLICATION_KIND);
    // At start-up, not under a script's call; a failure is logged there and
    // the font methods then raise their errors.
    init_custom_fonts();
}

namespace {

// The application object, where a script can neither replace nor release it.
const char APPLICATION_OBJECT_KEY = 0;

void detach_window_ref(lua_State* L, ApplicationObject* object) {
    if (object->window_ref == 0)
        return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, object->window_ref);
    detach_window_object(L, -1);
    lua_pop(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, object->window_ref);
    object->window_ref = 0;
}

}  // namespace

void push_application(lua_State* L, Application* application) {
    ApplicationObject* object = push_record<ApplicationObject>(L, APPLICATION_KIND);
    object->ptr = application;
    object->window_ref = 0;
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &APPLICATION_OBJECT_KEY);
    sync_window_object(L, object, application);
}

void sync_window_object(lua_State* L, ApplicationObject* object, Application* application) {
    // Making the object allocates, and a finaliser run by the collector
    // then may replace the window again: the object is kept only when the
    // window it was made for is still the current one.
    while (true) {
        Window* window = application->window();
        if (object->window_ref != 0) {
            // A replacement made while the old window closed has already given
            // the current window its object: it stays the only one.
            lua_rawgeti(L, LUA_REGISTRYINDEX, object->window_ref);
            bool current = window && window_object_window(L, -1) == window;
            lua_pop(L, 1);
            if (current)
                return;
        }
        detach_window_ref(L, object);
        if (!window)
            return;
        // The reference is taken first: failing then leaves no object
        // behind whose handlers the window would keep.
        lua_pushboolean(L, 0);
        int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        push_window_object(L, window);
        if (application->window() == window && object->window_ref == 0) {
            lua_rawseti(L, LUA_REGISTRYINDEX, ref);
            object->window_ref = ref;
            return;
        }
        detach_window_object(L, -1);
        lua_pop(L, 1);
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
    }
}

void drop_application_window(lua_State* L, Application* application) {
    application->close_windows();
    lua_rawgetp(L, LUA_REGISTRYINDEX, &APPLICATION_OBJECT_KEY);
    if (lua_isuserdata(L, -1))
        detach_window_ref(L, check_record<ApplicationObject>(L, -1, APPLICATION_KIND));
    lua_pop(L, 1);
}

void release_application(lua_State* L, Application* application) {
    drop_application_window(L, application);
    // No script runs from here on: nothing can queue another.
    application->drop_idle_callbacks();
    lua_rawgetp(L, LUA_REGISTRYINDEX, &APPLICATION_OBJECT_KEY);
    if (lua_isuserdata(L, -1))
        check_record<ApplicationObject>(L, -1, APPLICATION_KIND)->ptr = nullptr;
    lua_pop(L, 1);
}

}  // namespace talvik
