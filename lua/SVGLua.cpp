// Thin wrappers: check and read every argument, then call SVGImage or
// SVGShape. The document is shared by its image object and every shape
// object made from it, so a shape never points into a freed document, even
// when a script releases the image by hand.
#include "lua/SVGLua.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lua/cairo/CairoLua.h"
#include "base/Log.h"
#include "lua/core/LuaType.h"
#include "lua/core/LuaValues.h"
#include "svg/SVG.h"
#include "svg/SVGShape.h"

namespace talvik {

extern const ObjectKind SVG_IMAGE_KIND, SVG_SHAPE_KIND;

namespace {

// The document goes with the last of its holders.
struct SharedImage {
    SVGImage* image;  // null until loaded
    int holders;
};

void drop_holder(SharedImage* shared) {
    if (--shared->holders > 0)
        return;
    delete shared->image;
    free(shared);
}

struct SVGImageObject {
    SharedImage* ptr;
};

// The shape handle is made on each call from the document's shape.
struct SVGShapeObject {
    SvgShape* ptr;
    SharedImage* image;
};

SVGImage* check_image(lua_State* L) { return check_live<SVGImageObject>(L, 1, SVG_IMAGE_KIND)->ptr->image; }

SVGShape check_shape(lua_State* L) { return SVGShape(check_live<SVGShapeObject>(L, 1, SVG_SHAPE_KIND)->ptr); }

int image_gc(lua_State* L) {
    log_message(LOG_TRACE, "SVG:__gc");
    SVGImageObject* object = check_record<SVGImageObject>(L, 1, SVG_IMAGE_KIND);
    SharedImage* shared = object->ptr;
    object->ptr = nullptr;
    if (shared)
        drop_holder(shared);
    return 0;
}

int image_draw(lua_State* L) {
    SVGImage* image = check_image(L);
    cairo_t* cr = check_context(L, 2);
    image->draw(cr);
    return 0;
}

int image_get_width(lua_State* L) {
    lua_pushnumber(L, check_image(L)->width());
    return 1;
}

int image_get_height(lua_State* L) {
    lua_pushnumber(L, check_image(L)->height());
    return 1;
}

// The objects are all made first, empty: making them may run a finaliser
// that releases the image. Then, with nothing more to allocate, each takes
// its shape from the image as it is then.
int image_create_shape_refs(lua_State* L) {
    int count = 0;
    for (SvgShape* s = check_image(L)->first_shape(); s; s = s->next)
        count++;
    lua_createtable(L, count, 0);
    for (int index = 1; index <= count; index++) {
        push_record<SVGShapeObject>(L, SVG_SHAPE_KIND);
        lua_rawseti(L, -2, index);
    }
    SharedImage* shared = check_live<SVGImageObject>(L, 1, SVG_IMAGE_KIND)->ptr;
    int index = 1;
    for (SvgShape* s = shared->image->first_shape(); s; s = s->next, index++) {
        lua_rawgeti(L, -1, index);
        auto* object = static_cast<SVGShapeObject*>(test_record(L, -1, SVG_SHAPE_KIND));
        object->ptr = s;
        object->image = shared;
        shared->holders++;
        lua_pop(L, 1);
    }
    return 1;
}

const luaL_Reg IMAGE_METHODS[] = {
    {"__gc", image_gc},
    {"draw", image_draw},
    {"get_width", image_get_width},
    {"get_height", image_get_height},
    {"create_shape_refs", image_create_shape_refs},
    {nullptr, nullptr},
};

int shape_gc(lua_State* L) {
    log_message(LOG_TRACE, "SVGShape:__gc");
    SVGShapeObject* object = check_record<SVGShapeObject>(L, 1, SVG_SHAPE_KIND);
    object->ptr = nullptr;
    if (object->image)
        drop_holder(object->image);
    object->image = nullptr;
    return 0;
}

// A copy: the document's text may be freed by a finaliser that pushing it
// runs.
int shape_id(lua_State* L) {
    char id[SVG_MAX_ID + 1];
    snprintf(id, sizeof id, "%s", check_shape(L).id());
    lua_pushstring(L, id);
    return 1;
}

int shape_get_opacity(lua_State* L) {
    lua_pushnumber(L, check_shape(L).opacity());
    return 1;
}

int shape_set_opacity(lua_State* L) {
    SVGShape shape = check_shape(L);
    float opacity = (float)luaL_checknumber(L, 2);
    shape.set_opacity(opacity);
    return 0;
}

SvgPaintKind check_paint_kind(lua_State* L, const char* what) {
    const char* name = luaL_checkstring(L, 2);
    SvgPaintKind kind;
    if (!parse_paint_kind(name, kind))
        luaL_error(L, "Unrecognized %s type: '%s'", what, name);
    return kind;
}

uint8_t read_color_component(lua_State* L, int table, const char* name, const char* byte_name, uint8_t fallback) {
    ColorField found = push_color_field(L, table, name, byte_name);
    uint8_t v = fallback;
    if (found == ColorField::UNIT)
        v = low_byte(lua_tonumber(L, -1) * 255);
    else if (found == ColorField::BYTE)
        v = low_byte(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return v;
}

// Red, green, blue, alpha from argument p on: numbers, or a table of named fields.
void read_color_args(lua_State* L, int p, uint8_t rgba[4]) {
    if (lua_type(L, p) == LUA_TNUMBER || lua_type(L, p) == LUA_TSTRING) {
        if (lua_type(L, p) == LUA_TNUMBER || lua_isnumber(L, p)) {
            for (int i = 0; i < 3; i++)
                rgba[i] = low_byte(luaL_checknumber(L, p + i));
            rgba[3] = lua_isnoneornil(L, p + 3) ? 255 : low_byte(luaL_checknumber(L, p + 3));
            return;
        }
    } else if (lua_istable(L, p)) {
        rgba[0] = read_color_component(L, p, "r", "r_byte", 0);
        rgba[1] = read_color_component(L, p, "g", "g_byte", 0);
        rgba[2] = read_color_component(L, p, "b", "b_byte", 0);
        rgba[3] = read_color_component(L, p, "a", "a_byte", 255);
        return;
    }
    luaL_error(L, "Pass color as byte r,g,b,a args or table {r,g,b,a}/{r_byte,g_byte,b_byte,a_byte}");
}

int push_color(lua_State* L, const uint8_t rgba[4]) {
    for (int i = 0; i < 4; i++)
        lua_pushinteger(L, rgba[i]);
    return 4;
}

// The fill and the stroke have the same four methods.
struct PaintSide {
    const char* what;  // in the error for an unknown kind
    SvgPaintKind (SVGShape::*type)() const;
    void (SVGShape::*set_type)(SvgPaintKind);
    void (SVGShape::*color)(uint8_t rgba[4]) const;
    void (SVGShape::*set_color)(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
};

const PaintSide FILL = {"fill", &SVGShape::fill_type, &SVGShape::set_fill_type, &SVGShape::fill_color,
                        &SVGShape::set_fill_color};
const PaintSide STROKE = {"stroke", &SVGShape::stroke_type, &SVGShape::set_stroke_type, &SVGShape::stroke_color,
                          &SVGShape::set_stroke_color};

template <const PaintSide& SIDE>
int shape_get_type(lua_State* L) {
    lua_pushstring(L, paint_kind_name((check_shape(L).*SIDE.type)()));
    return 1;
}

template <const PaintSide& SIDE>
int shape_set_type(lua_State* L) {
    SVGShape shape = check_shape(L);
    (shape.*SIDE.set_type)(check_paint_kind(L, SIDE.what));
    return 0;
}

template <const PaintSide& SIDE>
int shape_get_color_ub(lua_State* L) {
    uint8_t rgba[4];
    (check_shape(L).*SIDE.color)(rgba);
    return push_color(L, rgba);
}

// The shape is taken after the colour, whose table's metamethods may
// release it and its document.
template <const PaintSide& SIDE>
int shape_set_color(lua_State* L) {
    check_shape(L);
    uint8_t c[4];
    read_color_args(L, 2, c);
    (check_shape(L).*SIDE.set_color)(c[0], c[1], c[2], c[3]);
    return 0;
}

int shape_get_stroke_width(lua_State* L) {
    lua_pushnumber(L, check_shape(L).stroke_width());
    return 1;
}

int shape_set_stroke_width(lua_State* L) {
    SVGShape shape = check_shape(L);
    float width = (float)luaL_checknumber(L, 2);
    shape.set_stroke_width(width);
    return 0;
}

int shape_hit_test(lua_State* L) {
    SVGShape shape = check_shape(L);
    float x = (float)luaL_checknumber(L, 2);
    float y = (float)luaL_checknumber(L, 3);
    lua_pushboolean(L, shape.hit_test(x, y));
    return 1;
}

const luaL_Reg SHAPE_METHODS[] = {
    {"__gc", shape_gc},
    {"id", shape_id},
    {"get_opacity", shape_get_opacity},
    {"set_opacity", shape_set_opacity},
    {"get_fill_type", shape_get_type<FILL>},
    {"set_fill_type", shape_set_type<FILL>},
    {"get_fill_color_ub", shape_get_color_ub<FILL>},
    {"set_fill_color", shape_set_color<FILL>},
    {"get_stroke_type", shape_get_type<STROKE>},
    {"set_stroke_type", shape_set_type<STROKE>},
    {"get_stroke_color_ub", shape_get_color_ub<STROKE>},
    {"set_stroke_color", shape_set_color<STROKE>},
    {"get_stroke_width", shape_get_stroke_width},
    {"set_stroke_width", shape_set_stroke_width},
    {"hit_test", shape_hit_test},
    {nullptr, nullptr},
};

}  // namespace

const ObjectKind SVG_IMAGE_KIND = {"Talvik.SVGImage", nullptr, nullptr, IMAGE_METHODS};
const ObjectKind SVG_SHAPE_KIND = {"Talvik.SVGShape", nullptr, nullptr, SHAPE_METHODS};

void register_svg_image_type(lua_State* L) { register_object_kind(L, SVG_IMAGE_KIND); }

void register_svg_shape_type(lua_State* L) { register_object_kind(L, SVG_SHAPE_KIND); }

SVGImage** push_svg_image_slot(lua_State* L) {
    SVGImageObject* object = push_record<SVGImageObject>(L, SVG_IMAGE_KIND);
    auto* shared = static_cast<SharedImage*>(malloc(sizeof(SharedImage)));
    if (!shared)
        luaL_error(L, "not enough memory");
    *shared = SharedImage{nullptr, 1};
    object->ptr = shared;
    return &shared->image;
}

}  // namespace talvik
