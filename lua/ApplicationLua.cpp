// The "Talvik.Application" methods: thin wrappers that check arguments and
// call the host. The method table keeps the documented registration order.
#include "lua/ApplicationLua.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/Application.h"
#include "lua/cairo/CairoLua.h"
#include "host/CustomFont.h"
#include "storage/EncryptedArchive.h"
#include "storage/EncryptionKey.h"
#include "base/Filesystem.h"
#include "lua/JsonLua.h"
#include "base/Log.h"
#include "picture/LoadPicture.h"
#include "lua/core/LuaType.h"
#include "base/Platform.h"
#include "picture/resample/ResampleFilter.h"
#include "picture/ResamplePicture.h"
#include "storage/ResultFile.h"
#include "svg/SVG.h"
#include "lua/SVGLua.h"
#include "lua/core/ScriptFile.h"
#include "lua/Scripting.h"
#include "storage/VFS.h"
#include "host/Window.h"
#include "lua/WindowLua.h"

#include <SDL.h>

namespace talvik {

Application* check_application(lua_State* L) {
    return check_live<ApplicationObject>(L, 1, APPLICATION_KIND)->ptr;
}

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

int push_surface_arg(lua_State* L, const void* surface) {
    push_surface(L, static_cast<cairo_surface_t*>(const_cast<void*>(surface)));
    return 1;
}

int push_face_arg(lua_State* L, const void* face) {
    push_font_face(L, static_cast<cairo_font_face_t*>(const_cast<void*>(face)));
    return 1;
}

// Hands a surface the host made to a new script object; ours is released
// even when making the object fails.
int push_adopted_surface(lua_State* L, cairo_surface_t* surface) {
    bool pushed = push_protected(L, push_surface_arg, surface);
    cairo_surface_destroy(surface);
    return pushed ? 1 : lua_error(L);
}

// The new window (or none) replaces the old one, which is destroyed; a
// failed creation therefore also removes the old window.
int install_window(lua_State* L, ApplicationObject* object, Window* window) {
    Application* app = object->ptr;
    // Before the old window closes: a completion delivered meanwhile may
    // make yet another window and install its own close handler on it.
    if (window)
        window->set_close_callback(
            [](void* a, const WindowEvent&) { static_cast<Application*>(a)->stop(); }, app);
    app->replace_window(window);
    sync_window_object(L, object);
    lua_pushnil(L);  // scripts get the window with get_window
    return 1;
}

int app_create_window_size_border(lua_State* L) {
    ApplicationObject* object = check_application_object(L);
    int width = int(luaL_checkinteger(L, 2));
    int height = int(luaL_checkinteger(L, 3));
    log_message(LOG_TRACE, "Application:create_window_size_border(%d, %d)", width, height);
    return install_window(L, object, create_window_size_border(width, height));
}

int app_create_window_size(lua_State* L) {
    ApplicationObject* object = check_application_object(L);
    int width = int(luaL_checkinteger(L, 2));
    int height = int(luaL_checkinteger(L, 3));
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

int app_get_clipboard_text(lua_State* L) {
    check_application(L);
    char* text = SDL_GetClipboardText();
    // SDL gives an empty string, never null, when it has no text.
    bool pushed = true;
    if (text && text[0] != '\0')
        pushed = push_string_protected(L, text);
    else
        lua_pushnil(L);
    SDL_free(text);
    return pushed ? 1 : lua_error(L);
}

int app_set_clipboard_text(lua_State* L) {
    check_application(L);
    const char* text = luaL_checkstring(L, 2);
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
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

int app_get_base_directory(lua_State* L) {
    lua_pushstring(L, check_application(L)->base_dir());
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

void run_script_idle_callback(void* data) {
    LuaCallback* record = static_cast<LuaCallback*>(data);
    LuaCallback callback = *record;
    free(record);
    call_lua_callback(callback, "invoke_idle_callback");
    release_lua_callback(callback);
}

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
        release_lua_callback(callback);
        return luaL_error(L, "not enough memory");
    }
    *record = callback;
    if (!app->add_idle_callback(run_script_idle_callback, record)) {
        release_lua_callback(*record);
        free(record);
    }
    return 0;
}

int app_flush_event_stream(lua_State* L) {
    check_application(L)->flush_event_stream();
    return 0;
}

// The archive file of that name anywhere in the chain, or the "Could not
// open file" error.
ArchiveFile check_archive_file(lua_State* L, Application* app, const char* name) {
    ArchiveFile file = app->vfs()->lookup_file(name);
    if (!file.found())
        luaL_error(L, "Could not open file %s", name);
    return file;
}

// Leaves the compiled chunk of an archive file on the stack, or raises.
void push_archive_chunk(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    ArchiveFile file = check_archive_file(L, app, name);
    if (load_archive_chunk(L, file) != LUA_OK)
        lua_error(L);
}

int app_load_script_as_block(lua_State* L) {
    push_archive_chunk(L);
    return 1;
}

int app_load_script(lua_State* L) {
    push_archive_chunk(L);
    lua_call(L, 0, 0);
    return 0;
}

int app_load_json(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    ArchiveFile file = check_archive_file(L, app, name);
    load_json_buffer(L, file.name, reinterpret_cast<const char*>(file.data), file.size);
    return 1;
}

int app_load_json_from_string(lua_State* L) {
    check_application(L);
    size_t length = 0;
    // All of the string: bytes after a zero byte are trailing garbage.
    const char* text = luaL_checklstring(L, 2, &length);
    load_json_buffer(L, "<string>", text, length);
    return 1;
}

int app_load_svg(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    ArchiveFile file = check_archive_file(L, app, name);
    // The object first: once the image exists nothing can raise before it is stored.
    SVGImage** slot = push_svg_image_slot(L);
    *slot = load_svg_image(file.data, file.size);
    if (!*slot)
        return luaL_error(L, "Could not load SVG image %s", name);
    // The document model takes about as much memory as its text.
    report_external_bytes(L, file.size);
    return 1;
}

int app_load_picture(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    // nil as the mode is an argument error, not the default.
    const char* mode_name = lua_gettop(L) >= 3 ? luaL_checkstring(L, 3) : nullptr;
    ArchiveFile file = check_archive_file(L, app, name);
    PictureMode mode = PICTURE_MODE_DEFAULT;
    if (mode_name && strcmp(mode_name, "rgb24") == 0)
        mode = PICTURE_MODE_RGB24;
    else if (mode_name && strcmp(mode_name, "argb32") == 0)
        mode = PICTURE_MODE_ARGB32;
    else if (mode_name)
        return luaL_error(L, "Unrecognized mode: %s, expected \"rgb24\" or \"argb32\"", mode_name);
    cairo_surface_t* surface = load_picture_surface(file.name, file.data, file.size, mode);
    if (!surface)
        return luaL_error(L, "Could not load picture %s", name);
    return push_adopted_surface(L, surface);
}

int app_have_file(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    lua_pushboolean(L, app->vfs()->lookup_file(name).found());
    return 1;
}

int app_resample_picture(lua_State* L) {
    check_application(L);
    cairo_surface_t* source = check_surface(L, 2);
    lua_Integer width = luaL_checkinteger(L, 3);
    lua_Integer height = luaL_checkinteger(L, 4);
    const char* filter = lua_gettop(L) >= 5 ? luaL_checkstring(L, 5) : DEFAULT_RESAMPLE_FILTER;
    // Sizes beyond int are as impossible as those below 1.
    cairo_surface_t* target = nullptr;
    if (width >= 1 && width <= INT_MAX && height >= 1 && height <= INT_MAX)
        target = resample_picture_surface(source, int(width), int(height), filter);
    if (!target)
        return luaL_error(L, "Could not resample image");
    return push_adopted_surface(L, target);
}

int app_is_data_file_available(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    char* path = app->data_file_path(name);
    bool exists = file_exists(path);
    free(path);
    lua_pushboolean(L, exists);
    return 1;
}

int app_try_chain_vfs_encrypted(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    const EncryptionKey* key = check_record<EncryptionKey>(L, 3, ENCRYPTION_KEY_KIND);
    char* path = app->data_file_path(name);
    ChainResult result = chain_encrypted_archive(*app->vfs(), path, *key);
    free(path);
    if (result == ChainResult::UNREADABLE)
        return luaL_error(L, "Could not read file %s", name);
    lua_pushboolean(L, result == ChainResult::CHAINED);
    return 1;
}

int app_pop_vfs_chain(lua_State* L) {
    lua_pushboolean(L, check_application(L)->vfs()->pop_chain());
    return 1;
}

int app_dump_as_json(lua_State* L) {
    check_application(L);
    push_json_text(L, 2, JsonStyle::COMPACT);
    return 1;
}

int app_dump_as_json_pretty(lua_State* L) {
    check_application(L);
    push_json_text(L, 2, JsonStyle::PRETTY);
    return 1;
}

int app_save_results(lua_State* L) {
    check_application(L);
    size_t data_size = 0;
    const char* data = luaL_checklstring(L, 2, &data_size);
    luaL_checktype(L, 3, LUA_TTABLE);
    size_t count = lua_rawlen(L, 3);
    if (count > size_t(MAX_RESULT_DIRECTORIES))
        return luaL_error(L, "Too much paths: got %d, expected at most %d", int(count), MAX_RESULT_DIRECTORIES);
    // The directory texts stay on the stack until the save is over.
    const char* directories[MAX_RESULT_DIRECTORIES];
    luaL_checkstack(L, int(count), "too many result directories");
    for (size_t i = 0; i < count; ++i) {
        lua_rawgeti(L, 3, int(i + 1));
        directories[i] = lua_tostring(L, -1);
        if (!directories[i])
            return luaL_argerror(L, 3, lua_pushfstring(L, "directory %d is %s, expected a string", int(i + 1),
                                                       luaL_typename(L, -1)));
    }
    size_t label_size = 0;
    const char* label = luaL_checklstring(L, 4, &label_size);
    const EncryptionKey* key = check_record<EncryptionKey>(L, 5, ENCRYPTION_KEY_KIND);
    size_t key_name_size = 0;
    const char* key_name = luaL_checklstring(L, 6, &key_name_size);
    // A header of another size could not be read back: refuse before writing.
    if (key_name_size != RESULT_KEY_NAME_LENGTH)
        return luaL_error(L, "Key name must be exactly %d bytes, got %d", int(RESULT_KEY_NAME_LENGTH),
                          int(key_name_size));
    // What the results reader could not take back is refused before writing.
    if (data_size > MAX_RESULT_DATA_SIZE)
        return luaL_error(L, "Result data of %f bytes exceeds the limit of %d bytes", lua_Number(data_size),
                          int(MAX_RESULT_DATA_SIZE));
    if (memchr(label, 0, label_size))
        return luaL_error(L, "Result label must not contain a zero byte");
    if (label_size > UINT32_MAX)
        return luaL_error(L, "Could not save results");
    char* name = save_result_file(data, uint32_t(data_size), directories, int(count), label,
                                  uint32_t(label_size), *key, key_name, key_name_size);
    if (!name)
        return luaL_error(L, "Could not save results");
    lua_settop(L, 6);  // the directory texts, done with: room for the name
    bool pushed = push_string_protected(L, name);
    free(name);
    return pushed ? 1 : lua_error(L);
}

// The font file of argument 3, or the "Could not open file" error.
ArchiveFile check_font_file(lua_State* L, Application* app) {
    return check_archive_file(L, app, luaL_checkstring(L, 3));
}

int app_preregister_font_file(lua_State* L) {
    Application* app = check_application(L);
    const char* font_name = luaL_checkstring(L, 2);
    ArchiveFile file = check_font_file(L, app);
    if (!register_font_memory(font_name, file))
        return luaL_error(L, "Could not register font '%s'", font_name);
    return 0;
}

// The file only has to exist: the face is found by its family name.
int app_load_custom_font(lua_State* L) {
    Application* app = check_application(L);
    const char* font_name = luaL_checkstring(L, 2);
    ArchiveFile file = check_font_file(L, app);
    cairo_font_face_t* face = create_font_face(font_name);
    if (!face)
        return luaL_error(L, "Could not load font '%s'", font_name);
    bool pushed = push_protected(L, push_face_arg, face);
    cairo_font_face_destroy(face);
    if (!pushed)
        return lua_error(L);
    // The face's glyph data comes from the file: count it by the file's size.
    report_external_bytes(L, file.size);
    return 1;
}

int app_save_debug_file(lua_State* L) {
    check_application(L);
    const char* path = luaL_checkstring(L, 2);
    luaL_checktype(L, 3, LUA_TSTRING);
    size_t size = 0;
    const char* data = lua_tolstring(L, 3, &size);
    FILE* f = open_script_file(L, path);
    close_script_file(L, f, path, fwrite(data, 1, size, f) == size);
    return 0;
}

int app_set_file_data(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    luaL_checktype(L, 3, LUA_TSTRING);
    size_t size = 0;
    const char* data = lua_tolstring(L, 3, &size);
    if (size > UINT32_MAX || !app->vfs()->set_file_data(name, data, uint32_t(size)))
        return luaL_error(L, "Could not set file data for %s", name);
    return 0;
}

int app_save_file(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    if (!app->vfs()->save_file(name))
        return luaL_error(L, "Could not save file %s", name);
    return 0;
}

// Not a method: the byte value is the first argument (called with a dot).
int app_utf8_codepoint_byte_count(lua_State* L) {
    lua_Integer value = luaL_checkinteger(L, 1);
    unsigned byte = unsigned(value) & 0xFF;
    int count = 0;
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
        snprintf(text, sizeof text, "utf8_codepoint_byte_count: Invalid character 0x%x", unsigned(value));
        return luaL_error(L, "%s", text);
    }
    lua_pushinteger(L, count);
    return 1;
}

int app_key_from_password(lua_State* L) {
    check_application(L);
    const char* password = luaL_checkstring(L, 2);
    EncryptionKey* key = push_record<EncryptionKey>(L, ENCRYPTION_KEY_KIND);
    *key = key_from_password(password);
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
    {nullptr, nullptr},
};

}  // namespace

// A key has nothing to release: it is a type tag on its bytes.
const ObjectKind ENCRYPTION_KEY_KIND = {"Talvik.EncryptionKey", nullptr, nullptr, nullptr};
const ObjectKind APPLICATION_KIND = {"Talvik.Application", nullptr, nullptr, APPLICATION_METHODS};

void register_application_types(lua_State* L) {
    register_object_kind(L, ENCRYPTION_KEY_KIND);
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
    sync_window_object(L, object);
}

void sync_window_object(lua_State* L, ApplicationObject* object) {
    Window* window = object->ptr->window();
    if (object->window_ref != 0) {
        // A replacement made while the old window closed has already given
        // the current window its object: it stays the only one.
        lua_rawgeti(L, LUA_REGISTRYINDEX, object->window_ref);
        bool current = window && window_object_window(L, -1) == window;
        lua_pop(L, 1);
        if (current) return;
    }
    detach_window_ref(L, object);
    if (window) {
        // The reference is taken first: failing then leaves no object
        // behind whose handlers the window would keep.
        lua_pushboolean(L, 0);
        int ref = luaL_ref(L, LUA_REGISTRYINDEX);
        push_window_object(L, window);
        lua_rawseti(L, LUA_REGISTRYINDEX, ref);
        object->window_ref = ref;
    }
}

void drop_application_window(lua_State* L, Application* application) {
    // Closing runs completions, which may make yet another window.
    while (application->window())
        application->replace_window(nullptr);
    lua_rawgetp(L, LUA_REGISTRYINDEX, &APPLICATION_OBJECT_KEY);
    if (lua_isuserdata(L, -1))
        detach_window_ref(L, check_record<ApplicationObject>(L, -1, APPLICATION_KIND));
    lua_pop(L, 1);
}

}  // namespace talvik
