// Scaled fonts: a font face at a size, transformation and options.
#include "lua/cairo/CairoBinder.h"
#include "lua/cairo/CairoModule.h"

#include <climits>

namespace talvik {

namespace {

// The methods with a text take the font after it: its conversion from a
// number may run a finaliser that releases the font.
cairo_scaled_font_t* check_free_font(lua_State* L) {
    cairo_scaled_font_t* font = check_object<cairo_scaled_font_t>(L, 1);
    check_font_not_busy(L, font);
    return font;
}

// The font runs under its pin (call_pinned): its callbacks may release it.
int text_extents(lua_State* L) {
    check_free_font(L);
    const char* text = luaL_checkstring(L, 2);
    cairo_scaled_font_t* font = check_free_font(L);
    cairo_text_extents_t extents;
    call_pinned(font, [&] { cairo_scaled_font_text_extents(font, text, &extents); });
    push_text_extents(L, &extents);
    return 1;
}

int glyph_extents(lua_State* L) {
    cairo_scaled_font_t* font = check_free_font(L);
    int n;
    cairo_glyph_t* glyphs = read_glyphs(L, 2, &n);
    cairo_text_extents_t extents;
    call_pinned(font, [&] { cairo_scaled_font_glyph_extents(font, glyphs, n, &extents); });
    cairo_glyph_free(glyphs);
    push_text_extents(L, &extents);
    return 1;
}

// cairo allocates both arrays; they are freed once copied into tables.
int text_to_glyphs(lua_State* L) {
    check_free_font(L);
    double x = luaL_checknumber(L, 2);
    double y = luaL_checknumber(L, 3);
    size_t len;
    const char* text = luaL_checklstring(L, 4, &len);
    cairo_scaled_font_t* font = check_free_font(L);
    cairo_glyph_t* glyphs = nullptr;
    cairo_text_cluster_t* clusters = nullptr;
    int num_glyphs = 0, num_clusters = 0;
    cairo_text_cluster_flags_t flags = cairo_text_cluster_flags_t(0);
    int text_len = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    call_pinned(font, [&] {
        status = cairo_scaled_font_text_to_glyphs(font, x, y, text, text_len, &glyphs, &num_glyphs, &clusters,
                                                  &num_clusters, &flags);
    });
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_glyph_free(glyphs);
        cairo_text_cluster_free(clusters);
        return luaL_error(L, "error converting text to glyphs");
    }
    push_glyphs(L, glyphs, num_glyphs);
    push_text_clusters(L, clusters, num_clusters, flags);
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
    return 2;
}

const luaL_Reg SCALED_FONT_METHODS[] = {
    {"extents", bind<cairo_scaled_font_extents>},
    {"text_extents", text_extents},
    {"glyph_extents", glyph_extents},
    {"text_to_glyphs", text_to_glyphs},
    {"get_font_face", bind<cairo_scaled_font_get_font_face, Result::BORROWED>},
    {"get_font_options", get_font_options_of<cairo_scaled_font_t, cairo_scaled_font_get_font_options>},
    {"get_font_matrix", bind<cairo_scaled_font_get_font_matrix>},
    {"get_ctm", bind<cairo_scaled_font_get_ctm>},
    {"get_scale_matrix", bind<cairo_scaled_font_get_scale_matrix>},
    {"get_type", bind<cairo_scaled_font_get_type>},
    {"__eq", eq_object<cairo_scaled_font_t>},
    {"status", status_of<cairo_scaled_font_t, cairo_scaled_font_status>},
    {"__tostring", tostring_object<cairo_scaled_font_t>},
    {"__gc", gc_object<cairo_scaled_font_t>},
    {nullptr, nullptr},
};

}  // namespace

const ObjectKind SCALED_FONT_KIND = {KindOf<cairo_scaled_font_t>::KEY, "cairo scaled font object", nullptr,
                                     SCALED_FONT_METHODS};

// Without options, a default set is made for the call alone. The face and
// the options are taken after the new object is made, which may run a
// finaliser that releases them.
int scaled_font_create(lua_State* L) {
    check_object<cairo_font_face_t>(L, 1);
    cairo_matrix_t font_matrix, ctm;
    read_matrix(L, 2, &font_matrix);
    read_matrix(L, 3, &ctm);
    bool with_options = !lua_isnoneornil(L, 4);
    if (with_options)
        check_object<cairo_font_options_t>(L, 4);
    ObjectBox<cairo_scaled_font_t>* box = new_object<cairo_scaled_font_t>(L);
    cairo_font_face_t* face = check_object<cairo_font_face_t>(L, 1);
    cairo_font_options_t* options = with_options ? check_object<cairo_font_options_t>(L, 4) : nullptr;
    // A user face's init callback runs in here; the options are copied by
    // cairo before it.
    call_pinned(face, [&] {
        if (options) {
            box->ptr = cairo_scaled_font_create(face, &font_matrix, &ctm, options);
        } else {
            cairo_font_options_t* defaults = cairo_font_options_create();
            box->ptr = cairo_scaled_font_create(face, &font_matrix, &ctm, defaults);
            cairo_font_options_destroy(defaults);
        }
    });
    adopt(L, box->ptr);
    return 1;
}

}  // namespace talvik
