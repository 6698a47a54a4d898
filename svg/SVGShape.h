// A reference to one shape of an SVGImage: paint overrides and hit tests.
// It owns nothing and is valid while the image lives; a plain pointer, made
// where it is needed (the script glue makes one per call).
#pragma once

#include <cstdint>

#include "svg/SvgDocument.h"

namespace talvik {

// "none", "color", "linear-gradient", "radial-gradient"; "<unknown>" otherwise.
const char* paint_kind_name(int kind);
// Exact, case-sensitive.
bool parse_paint_kind(const char* text, SvgPaintKind& out);

class SVGShape {
public:
    explicit SVGShape(SvgShape* shape) : m_shape(shape) {}

    const char* id() const { return m_shape->id; }
    float opacity() const { return m_shape->opacity; }
    void set_opacity(float opacity) { m_shape->opacity = opacity; }

    // A gradient kind on a paint that never had a gradient draws nothing.
    SvgPaintKind fill_type() const { return kind_of(m_shape->fill); }
    void set_fill_type(SvgPaintKind kind) { set_kind(m_shape->fill, kind); }
    // The colour slot is kept apart from the gradient: on a gradient paint
    // it is the last colour set, or opaque black.
    void fill_color(uint8_t rgba[4]) const { color_of(m_shape->fill, rgba); }
    void set_fill_color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { set_color(m_shape->fill, r, g, b, a); }

    SvgPaintKind stroke_type() const { return kind_of(m_shape->stroke); }
    void set_stroke_type(SvgPaintKind kind) { set_kind(m_shape->stroke, kind); }
    void stroke_color(uint8_t rgba[4]) const { color_of(m_shape->stroke, rgba); }
    void set_stroke_color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { set_color(m_shape->stroke, r, g, b, a); }

    float stroke_width() const { return m_shape->stroke_width; }
    void set_stroke_width(float width) { m_shape->stroke_width = width; }

    // Whether draw fills the point (x, y), in the document's pixels: inside
    // the outline by the shape's fill rule (open subpaths closed, as they are
    // filled) and inside every clip around it. A shape whose fill draws
    // nothing has no inside; opacity does not matter.
    bool hit_test(float x, float y) const;

private:
    static SvgPaintKind kind_of(const SvgPaint& paint);
    static void set_kind(SvgPaint& paint, SvgPaintKind kind);
    static void color_of(const SvgPaint& paint, uint8_t rgba[4]);
    static void set_color(SvgPaint& paint, uint8_t r, uint8_t g, uint8_t b, uint8_t a);

    SvgShape* m_shape;
};

}  // namespace talvik
