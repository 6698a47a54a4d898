// The surface kind and the module functions that make surfaces.
#include "lua/cairo/CairoBinder.h"
#include "lua/cairo/CairoModule.h"

#include "base/Log.h"
#include "lua/core/LuaValues.h"
#include "lua/core/ScriptFile.h"
#include "picture/ImageSurface.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace talvik {

namespace {

// The pixel copy of a surface made from script data lives exactly as long
// as the cairo surface, which contexts and patterns may keep after the
// script object is gone.
const cairo_user_data_key_t PIXEL_COPY_KEY = {};

// An integer argument truncated toward zero; a NaN or an infinity, which
// has no integer to stand for, is refused.
int64_t check_finite_integer(lua_State* L, int arg, const char* message) {
    lua_Number n = luaL_checknumber(L, arg);
    if (!std::isfinite(n))
        luaL_argerror(L, arg, message);
    return number_to_int64(n);
}

int64_t check_width(lua_State* L, int arg) {
    return check_finite_integer(L, arg, "image width must be a finite number");
}

int64_t check_height(lua_State* L, int arg) {
    return check_finite_integer(L, arg, "image height must be a finite number");
}

void check_size(lua_State* L, int64_t width, int width_arg, int64_t height, int height_arg) {
    if (width < 0)
        luaL_argerror(L, width_arg, "image width cannot be negative");
    if (height < 0)
        luaL_argerror(L, height_arg, "image height cannot be negative");
}

// Sizes beyond int's range reach cairo as INT_MAX, which it refuses.
int clamp_size(int64_t v) { return v > INT_MAX ? INT_MAX : static_cast<int>(v); }

int64_t min_stride(cairo_format_t format, int64_t width) {
    switch (format) {
    case CAIRO_FORMAT_A1: return 4 * ((width + 31) / 32);
    case CAIRO_FORMAT_A8: return width;
    default: return width * 4;
    }
}

cairo_surface_t* check_image_surface(lua_State* L, const char* method) {
    cairo_surface_t* surface = check_object<cairo_surface_t>(L, 1);
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        luaL_error(L, "method '%s' only works on image surfaces", method);
    return surface;
}

// The surface of argument 1 when its pixel memory may be read or written.
cairo_surface_t* check_pixels(lua_State* L) {
    cairo_surface_t* surface = check_object<cairo_surface_t>(L, 1);
    // cairo reports a surface's first error only: one in error may have
    // been finished since, and its pixels freed, without a way to tell.
    cairo_status_t status = cairo_surface_status(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        luaL_argerror(L, 1, lua_pushfstring(L, "surface is in an error state: %s", cairo_status_to_string(status)));
    if (surface_is_finished(surface))
        luaL_argerror(L, 1, "surface has been finished");
    return surface;
}

int get_format(lua_State* L) {
    return push_enum(L, FORMAT_ENUM, cairo_image_surface_get_format(check_image_surface(L, "get_format")));
}

int get_width(lua_State* L) {
    lua_pushnumber(L, cairo_image_surface_get_width(check_image_surface(L, "get_width")));
    return 1;
}

int get_height(lua_State* L) {
    lua_pushnumber(L, cairo_image_surface_get_height(check_image_surface(L, "get_height")));
    return 1;
}

// A copy of the pixel memory as it is now; no flush is made first. The
// room for it is made first: that may run a finaliser that releases or
// finishes the surface, which is checked again before the copy.
int get_data(lua_State* L) {
    cairo_surface_t* surface = check_pixels(L);
    if (!cairo_image_surface_get_data(surface))
        return 0;
    int stride = cairo_image_surface_get_stride(surface);
    size_t size = static_cast<size_t>(stride) * cairo_image_surface_get_height(surface);
    luaL_Buffer copy;
    char* room = luaL_buffinitsize(L, &copy, size);
    memcpy(room, cairo_image_surface_get_data(check_pixels(L)), size);
    luaL_pushresultsize(&copy, size);
    lua_pushnumber(L, stride);
    return 2;
}

cairo_status_t write_to_file(void* file, const unsigned char* data, unsigned int length) {
    return fwrite(data, 1, length, static_cast<FILE*>(file)) == length ? CAIRO_STATUS_SUCCESS
                                                                       : CAIRO_STATUS_WRITE_ERROR;
}

// A PNG file of the surface, where scripts may write files of their own.
// The surface is taken after the path, whose conversion from a number may
// run a finaliser that releases it.
int write_to_png(lua_State* L) {
    check_pixels(L);
    const char* path = luaL_checkstring(L, 2);
    cairo_surface_t* surface = check_pixels(L);
    FILE* file = open_script_file(L, path);
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, write_to_file, file);
    if (status != CAIRO_STATUS_SUCCESS)
        log_message(LOG_ERROR, "write_to_png %s: %s", path, cairo_status_to_string(status));
    close_script_file(L, file, path, status == CAIRO_STATUS_SUCCESS);
    return 0;
}

const luaL_Reg SURFACE_METHODS[] = {
    {"get_type", bind<cairo_surface_get_type>},
    {"get_content", bind<cairo_surface_get_content>},
    {"get_format", get_format},
    {"get_width", get_width},
    {"get_height", get_height},
    {"get_data", get_data},
    {"write_to_png", write_to_png},
    {"get_device_offset", bind<cairo_surface_get_device_offset>},
    {"set_device_offset", bind<cairo_surface_set_device_offset>},
    {"get_fallback_resolution", bind<cairo_surface_get_fallback_resolution>},
    {"set_fallback_resolution", bind<cairo_surface_set_fallback_resolution>},
    {"get_font_options", get_font_options_of<cairo_surface_t, cairo_surface_get_font_options>},
    {"has_show_text_glyphs", bind<cairo_surface_has_show_text_glyphs, Result::BOOLEAN>},
    {"flush", bind<cairo_surface_flush>},
    {"finish", bind<cairo_surface_finish>},
    {"copy_page", bind<cairo_surface_copy_page>},
    {"show_page", bind<cairo_surface_show_page>},
    {"__eq", eq_object<cairo_surface_t>},
    {"status", status_of<cairo_surface_t, cairo_surface_status>},
    {"__tostring", tostring_object<cairo_surface_t>},
    {"__gc", gc_object<cairo_surface_t>},
    {nullptr, nullptr},
};

}  // namespace

void report_surface_memory(lua_State* L, cairo_surface_t* surface) {
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
        return;
    size_t stride = size_t(std::max(cairo_image_surface_get_stride(surface), 0));
    report_external_bytes(L, stride * size_t(std::max(cairo_image_surface_get_height(surface), 0)));
}

const ObjectKind SURFACE_KIND = {KindOf<cairo_surface_t>::KEY, "cairo surface object", nullptr, SURFACE_METHODS};

int image_surface_create(lua_State* L) {
    cairo_format_t format = check_enum<cairo_format_t>(L, 1);
    int64_t width = check_width(L, 2);
    int64_t height = check_height(L, 3);
    check_size(L, width, 2, height, 3);
    ObjectBox<cairo_surface_t>* box = new_object<cairo_surface_t>(L);
    box->ptr = cairo_image_surface_create(format, clamp_size(width), clamp_size(height));
    report_surface_memory(L, box->ptr);
    return 1;
}

// The other surface is taken after the new object is made, which may run a
// finaliser that releases it.
int surface_create_similar(lua_State* L) {
    check_object<cairo_surface_t>(L, 1);
    cairo_content_t content = check_enum<cairo_content_t>(L, 2);
    int64_t width = check_width(L, 3);
    int64_t height = check_height(L, 4);
    check_size(L, width, 3, height, 4);
    ObjectBox<cairo_surface_t>* box = new_object<cairo_surface_t>(L);
    cairo_surface_t* other = check_object<cairo_surface_t>(L, 1);
    box->ptr = cairo_surface_create_similar(other, content, clamp_size(width), clamp_size(height));
    report_surface_memory(L, box->ptr);
    return 1;
}

// The sizes are checked in 64 bits: a stride and height whose product
// wraps in 32 must not pass the length check and let cairo read beyond
// the copy.
int image_surface_create_from_data(lua_State* L) {
    size_t len;
    const char* data = luaL_checklstring(L, 1, &len);
    cairo_format_t format = check_enum<cairo_format_t>(L, 2);
    int64_t width = check_width(L, 3);
    int64_t height = check_height(L, 4);
    int64_t stride = check_finite_integer(L, 5, "stride must be a finite number");
    check_size(L, width, 3, height, 4);
    int w = clamp_size(width), h = clamp_size(height);
    if (stride < min_stride(format, w))
        return luaL_argerror(L, 5, "stride value too small for this width and pixel format");
    if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(h) > len)
        return luaL_argerror(L, 1, "image data string not long enough for this image size");
    ObjectBox<cairo_surface_t>* box = new_object<cairo_surface_t>(L);
    unsigned char* pixels = static_cast<unsigned char*>(malloc(len > 0 ? len : 1));
    if (!pixels)
        return luaL_error(L, "not enough memory");
    memcpy(pixels, data, len);
    box->ptr = cairo_image_surface_create_for_data(pixels, format, w, h, clamp_size(stride));
    // An error surface cannot carry user data: the copy is then ours to free.
    if (cairo_surface_set_user_data(box->ptr, &PIXEL_COPY_KEY, pixels, free) != CAIRO_STATUS_SUCCESS) {
        free(pixels);
        return 1;
    }
    report_external_bytes(L, len);
    return 1;
}

int format_stride_for_width(lua_State* L) {
    cairo_format_t format = check_enum<cairo_format_t>(L, 1);
    int width = number_to_int(luaL_checknumber(L, 2));
    lua_pushnumber(L, cairo_format_stride_for_width(format, width));
    return 1;
}

}  // namespace talvik
