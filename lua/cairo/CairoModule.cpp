// The module table and the registration of the object kinds.
#include "lua/cairo/CairoLua.h"
#include "lua/cairo/CairoModule.h"

namespace talvik {

namespace {

const luaL_Reg MODULE_FUNCTIONS[] = {
    {"context_create", context_create},
    {"font_options_create", font_options_create},
    {"format_stride_for_width", format_stride_for_width},
    {"image_surface_create", image_surface_create},
    {"image_surface_create_from_data", image_surface_create_from_data},
    {"matrix_create", matrix_create},
    {"pattern_create_for_surface", pattern_create_for_surface},
    {"pattern_create_linear", pattern_create_linear},
    {"pattern_create_radial", pattern_create_radial},
    {"pattern_create_rgb", pattern_create_rgb},
    {"pattern_create_rgba", pattern_create_rgba},
    {"scaled_font_create", scaled_font_create},
    {"surface_create_similar", surface_create_similar},
    {"toy_font_face_create", toy_font_face_create},
    {"user_font_face_create", user_font_face_create},
    {nullptr, nullptr},
};

// These are set to false rather than left out, so a script that walks the module table finds them.
const char* const ABSENT_FEATURES[] = {"HAS_PDF_SURFACE", "HAS_PNG_FUNCTIONS", "HAS_PS_SURFACE", "HAS_SVG_SURFACE"};

// A new kind has to be added here as well as to the extern list in CairoObject.h, or opening the
// module does not register it.
const ObjectKind* const KINDS[] = {&CONTEXT_KIND, &FONT_FACE_KIND, &SCALED_FONT_KIND, &FONT_OPTIONS_KIND,
                                   &MATRIX_KIND,  &PATH_KIND,      &PATTERN_KIND,     &SURFACE_KIND};

}  // namespace

// Each lua_setfield pops the value pushed before it, so the module table is back on top after
// every step and -2 finds it again.
void open_cairo_module(lua_State* L) {
    lua_newtable(L);
    lua_pushstring(L, "cairo");
    lua_setfield(L, -2, "_NAME");
    lua_pushstring(L, "1.2");
    lua_setfield(L, -2, "_VERSION");
    // The version of the cairo library in use at run time, which may differ from that of the
    // headers compiled against.
    lua_pushstring(L, cairo_version_string());
    lua_setfield(L, -2, "_CAIRO_VERSION");
    luaL_setfuncs(L, MODULE_FUNCTIONS, 0);
    for (const char* name : ABSENT_FEATURES) {
        lua_pushboolean(L, 0);
        lua_setfield(L, -2, name);
    }
    lua_pushboolean(L, 1);
    lua_setfield(L, -2, "HAS_USER_FONT");
    // Image surfaces hold 32-bit native-endian pixels: on the little-endian
    // machines we build for, blue comes first in memory.
    lua_pushstring(L, "bgra");
    lua_setfield(L, -2, "BYTE_ORDER");
    for (const ObjectKind* kind : KINDS)
        register_object_kind(L, *kind);
}

void push_context(lua_State* L, cairo_t* cr) { push_borrowed(L, cr); }
void push_surface(lua_State* L, cairo_surface_t* surface) {
    push_borrowed(L, surface);
    // Comes after the push: the script object already holds its reference and sits on the stack,
    // so the surface stays alive if the collector runs here.
    report_surface_memory(L, surface);
}
// For a user font face, push_borrowed also ties the face's script functions to the new object
// through adopt; for contexts and surfaces adopt does nothing.
void push_font_face(lua_State* L, cairo_font_face_t* face) { push_borrowed(L, face); }
// The pointer is good only while something holds a reference: a caller that keeps it beyond the
// script object's life must take its own.
cairo_t* check_context(lua_State* L, int index) { return check_object<cairo_t>(L, index); }
cairo_surface_t* check_surface(lua_State* L, int index) { return check_object<cairo_surface_t>(L, index); }

}  // namespace talvik
