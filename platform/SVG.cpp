/*
 * Parses SVG bytes into a document that the image owns, and paints that document on a cairo
 * context. Drawing walks the linked list of shapes in order: a shape's paths become cairo's
 * current path, which is filled, then stroked, and gone before the next shape starts. A paint
 * becomes a cairo source, a flat colour or a gradient, with the shape's opacity multiplied into
 * its alpha.
 */
#include "SVG.h"

#include "Log.h"

#include <cairo.h>
#include <cmath>

SVGImage::SVGImage(SvgDocument* document)
    : m_document(document), m_width(document->width), m_height(document->height) {}

SVGImage::~SVGImage() { delete m_document; }

SVGImage* load_svg_image(const uint8_t* bytes, uint32_t size) {
    SvgDocument* document = svg_parse(reinterpret_cast<const char*>(bytes), size);
    if (!document) {
        log_message(LOG_ERROR, "SVG: could not parse the image");
        return nullptr;
    }
    return new SVGImage(document);
}

// The lowest byte is red and the highest alpha: 0x80FF0000 gives blue 255 / 255 = 1 at shift 16
// and alpha 128 / 255, about 0.5, at shift 24.
static double channel(uint32_t color, int shift) { return ((color >> shift) & 0xFF) / 255.0; }

// Scripts may store any opacity; cairo must see 0..1.
static double clamp_opacity(float opacity) {
    // Written as a negation so that NaN, which is not greater than 0, also gives 0.
    if (!(opacity > 0)) return 0;
    return opacity > 1 ? 1 : opacity;
}

// False when the paint has nothing to draw with: a gradient kind set on a
// paint that never had a gradient, or a gradient without stops.
static bool set_source(cairo_t* cr, const SvgPaint& paint, double opacity) {
    if (paint.kind == SVG_PAINT_COLOR) {
        cairo_set_source_rgba(cr, channel(paint.color, 0), channel(paint.color, 8), channel(paint.color, 16),
                              opacity * channel(paint.color, 24));
        return true;
    }
    const SvgGradient* g = paint.gradient.get();
    if (!g || g->stops.empty()) return false;
    // The gradient is laid out in unit space, from y = 0 to y = 1 or from radius 0 to 1. The
    // matrix set below maps drawing coordinates into that space, which is the direction cairo
    // expects.
    cairo_pattern_t* pattern = paint.kind == SVG_PAINT_LINEAR_GRADIENT
                                   ? cairo_pattern_create_linear(0, 0, 0, 1)
                                   : cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    for (const SvgGradientStop& s : g->stops)
        cairo_pattern_add_color_stop_rgba(pattern, s.offset, channel(s.color, 0), channel(s.color, 8),
                                          channel(s.color, 16), opacity * channel(s.color, 24));
    switch (g->spread) {
    case SVG_SPREAD_PAD: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD); break;
    case SVG_SPREAD_REFLECT: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REFLECT); break;
    case SVG_SPREAD_REPEAT: cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT); break;
    }
    cairo_matrix_t m;
    cairo_matrix_init(&m, g->xform[0], g->xform[1], g->xform[2], g->xform[3], g->xform[4], g->xform[5]);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_set_source(cr, pattern);
    // The context holds its own reference by now; this drops the local one.
    cairo_pattern_destroy(pattern);
    return true;
}

static void add_paths(cairo_t* cr, const SvgShape& shape) {
    for (const SvgPath& path : shape.paths) {
        const float* p = path.pts.data();
        cairo_new_sub_path(cr);
        cairo_move_to(cr, p[0], p[1]);
        // A start point is followed by three points per curve: 7 points give (7 - 2) / 3 + 1 = 2
        // curves. A single point is kept out, since (1 - 2) / 3 truncates to 0 and the loop would
        // read a curve that is not there.
        if (path.npts > 1)
            for (int i = 0; i < (path.npts - 2) / 3 + 1; i++) {
                const float* q = p + 2 + i * 6;
                cairo_curve_to(cr, q[0], q[1], q[2], q[3], q[4], q[5]);
            }
        if (path.closed) cairo_close_path(cr);
    }
}

void SVGImage::draw(cairo_t* cr) const {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    for (const SvgShape* shape = m_document->shapes; shape; shape = shape->next) {
        bool fill = shape->fill.kind != SVG_PAINT_NONE;
        bool stroke = shape->stroke.kind != SVG_PAINT_NONE;
        if (!fill && !stroke) continue;
        add_paths(cr, *shape);
        double opacity = clamp_opacity(shape->opacity);
        if (fill) {
            if (!set_source(cr, shape->fill, opacity)) {
                if (!stroke) cairo_new_path(cr);
            } else if (stroke) {
                cairo_fill_preserve(cr);
            } else {
                cairo_fill(cr);
                continue;
            }
        }
        // A width that is negative or not a number strokes nothing.
        float width = shape->stroke_width;
        if (stroke && width >= 0 && std::isfinite(width) && set_source(cr, shape->stroke, opacity)) {
            cairo_set_line_width(cr, width);
            cairo_stroke(cr);
        } else {
            // The path must go even when nothing is stroked, or the next shape would be painted
            // together with this one.
            cairo_new_path(cr);
        }
    }
}
