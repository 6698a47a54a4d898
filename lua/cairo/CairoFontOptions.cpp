// Font options objects: owned outright, compared by contents.
#include "lua/cairo/CairoBinder.h"
#include "lua/cairo/CairoModule.h"

namespace talvik {

namespace {

// Hands both objects to cairo_font_options_equal, so two separate objects with the same settings
// are equal. An argument of another kind gives false rather than an error, since test_object
// returns null for it.
int equal(lua_State* L) {
    // A released object equals nothing.
    cairo_font_options_t* a = test_object<cairo_font_options_t>(L, 1);
    cairo_font_options_t* b = test_object<cairo_font_options_t>(L, 2);
    lua_pushboolean(L, a && b && cairo_font_options_equal(a, b));
    return 1;
}

// The kind has an equality of its own because options have no reference count: eq_object compares
// addresses, which would tell an object from its own copy.
const luaL_Reg FONT_OPTIONS_METHODS[] = {
    {"copy", bind<cairo_font_options_copy>},
    {"merge", bind<cairo_font_options_merge>},
    {"hash", bind<cairo_font_options_hash>},
    {"set_antialias", bind<cairo_font_options_set_antialias>},
    {"get_antialias", bind<cairo_font_options_get_antialias>},
    {"set_subpixel_order", bind<cairo_font_options_set_subpixel_order>},
    {"get_subpixel_order", bind<cairo_font_options_get_subpixel_order>},
    {"set_hint_style", bind<cairo_font_options_set_hint_style>},
    {"get_hint_style", bind<cairo_font_options_get_hint_style>},
    {"set_hint_metrics", bind<cairo_font_options_set_hint_metrics>},
    {"get_hint_metrics", bind<cairo_font_options_get_hint_metrics>},
    {"__eq", equal},
    {"__tostring", tostring_object<cairo_font_options_t>},
    {"__gc", gc_object<cairo_font_options_t>},
    {nullptr, nullptr},
};

}  // namespace

const ObjectKind FONT_OPTIONS_KIND = {KindOf<cairo_font_options_t>::KEY, "cairo font options object", nullptr,
                                      FONT_OPTIONS_METHODS};

// A plain function, so that CairoModule.cpp can list it without including the binder's templates.
int font_options_create(lua_State* L) { return bind<cairo_font_options_create>(L); }

}  // namespace talvik
