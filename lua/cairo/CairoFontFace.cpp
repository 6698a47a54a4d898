// Font faces: toy faces by family name, user faces (CairoUserFont.cpp) and
// faces the host makes from font files.
#include "lua/cairo/CairoBinder.h"
#include "lua/cairo/CairoModule.h"

namespace talvik {

namespace {

cairo_font_face_t* check_toy_face(lua_State* L, const char* method) {
    cairo_font_face_t* face = check_object<cairo_font_face_t>(L, 1);
    if (cairo_font_face_get_type(face) != CAIRO_FONT_TYPE_TOY)
        luaL_error(L, "'%s' only works on toy font faces", method);
    return face;
}

// The name is the face's, which a finaliser that pushing it runs may
// release: the face is held meanwhile.
int get_family(lua_State* L) {
    cairo_font_face_t* face = cairo_font_face_reference(check_toy_face(L, "get_family"));
    bool pushed = push_string_protected(L, cairo_toy_font_face_get_family(face));
    cairo_font_face_destroy(face);
    return pushed ? 1 : lua_error(L);
}

int get_slant(lua_State* L) {
    return push_enum(L, FONT_SLANT_ENUM, cairo_toy_font_face_get_slant(check_toy_face(L, "get_slant")));
}

int get_weight(lua_State* L) {
    return push_enum(L, FONT_WEIGHT_ENUM, cairo_toy_font_face_get_weight(check_toy_face(L, "get_weight")));
}

const luaL_Reg FONT_FACE_METHODS[] = {
    {"get_type", bind<cairo_font_face_get_type>},
    {"get_family", get_family},
    {"get_slant", get_slant},
    {"get_weight", get_weight},
    {"__eq", eq_object<cairo_font_face_t>},
    {"status", status_of<cairo_font_face_t, cairo_font_face_status>},
    {"__tostring", tostring_object<cairo_font_face_t>},
    {"__gc", gc_object<cairo_font_face_t>},
    {nullptr, nullptr},
};

}  // namespace

const ObjectKind FONT_FACE_KIND = {KindOf<cairo_font_face_t>::KEY, "cairo font face object", nullptr,
                                   FONT_FACE_METHODS};

int toy_font_face_create(lua_State* L) {
    cairo_font_slant_t slant = check_enum<cairo_font_slant_t>(L, 2, "normal");
    cairo_font_weight_t weight = check_enum<cairo_font_weight_t>(L, 3, "normal");
    const char* family = luaL_checkstring(L, 1);
    ObjectBox<cairo_font_face_t>* box = new_object<cairo_font_face_t>(L);
    box->ptr = cairo_toy_font_face_create(family, slant, weight);
    return 1;
}

}  // namespace talvik
