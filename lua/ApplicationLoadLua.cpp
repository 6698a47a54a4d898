// The Application methods that load archive files: scripts, JSON, SVG
// images, pictures and fonts.
#include "lua/ApplicationMethods.h"

#include <climits>
#include <cstring>

#include "host/Application.h"
#include "lua/cairo/CairoLua.h"
#include "host/CustomFont.h"
#include "lua/JsonLua.h"
#include "picture/LoadPicture.h"
#include "lua/core/LuaType.h"
#include "lua/core/LuaValues.h"
#include "picture/resample/ResampleFilter.h"
#include "picture/ResamplePicture.h"
#include "svg/SVG.h"
#include "lua/SVGLua.h"
#include "lua/Scripting.h"
#include "storage/VFS.h"

namespace talvik {

ArchiveFile check_archive_file(lua_State* L, Application* app, const char* name) {
    ArchiveFile file = app->vfs()->lookup_file(name);
    if (!file.found())
        luaL_error(L, "Could not open file %s", name);
    return file;
}

namespace {

// Leaves the compiled chunk of an archive file on the stack, or raises.
void push_archive_chunk(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    ArchiveFile file = check_archive_file(L, app, name);
    if (load_archive_chunk(L, file) != LUA_OK)
        lua_error(L);
}

}  // namespace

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

int app_load_svg(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    // The object first: once the image exists nothing can raise before it
    // is stored. Making it may run a finaliser that replaces the file: the
    // file is looked up after.
    SVGImage** slot = push_svg_image_slot(L);
    ArchiveFile file = check_archive_file(L, app, name);
    *slot = load_svg_image(file.data, file.size);
    if (!*slot)
        return luaL_error(L, "Could not load SVG image %s", name);
    // The document model takes about as much memory as its text.
    report_external_bytes(L, file.size);
    return 1;
}

namespace {

int push_surface_arg(lua_State* L, const void* surface) {
    push_surface(L, static_cast<cairo_surface_t*>(const_cast<void*>(surface)));
    return 1;
}

// Hands a surface the host made to a new script object; ours is released
// even when making the object fails.
int push_adopted_surface(lua_State* L, cairo_surface_t* surface) {
    bool pushed = push_protected(L, push_surface_arg, surface);
    cairo_surface_destroy(surface);
    return pushed ? 1 : lua_error(L);
}

}  // namespace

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

// The source is taken after the filter's name, whose conversion from a
// number may run a finaliser that releases it.
int app_resample_picture(lua_State* L) {
    check_application(L);
    check_surface(L, 2);
    int64_t width = number_to_int64(luaL_checknumber(L, 3));
    int64_t height = number_to_int64(luaL_checknumber(L, 4));
    const char* filter = lua_gettop(L) >= 5 ? luaL_checkstring(L, 5) : DEFAULT_RESAMPLE_FILTER;
    cairo_surface_t* source = check_surface(L, 2);
    // Sizes beyond int are as impossible as those below 1.
    cairo_surface_t* target = nullptr;
    if (width >= 1 && width <= INT_MAX && height >= 1 && height <= INT_MAX)
        target = resample_picture_surface(source, int(width), int(height), filter);
    if (!target)
        return luaL_error(L, "Could not resample image");
    return push_adopted_surface(L, target);
}

int app_have_file(lua_State* L) {
    Application* app = check_application(L);
    const char* name = luaL_checkstring(L, 2);
    lua_pushboolean(L, app->vfs()->lookup_file(name).found());
    return 1;
}

namespace {

// The font file of argument 3, or the "Could not open file" error.
ArchiveFile check_font_file(lua_State* L, Application* app) {
    return check_archive_file(L, app, luaL_checkstring(L, 3));
}

int push_face_arg(lua_State* L, const void* face) {
    push_font_face(L, static_cast<cairo_font_face_t*>(const_cast<void*>(face)));
    return 1;
}

}  // namespace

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

}  // namespace talvik
