/*
 * Draws a parsed SVG document onto a cairo context, in document pixels under the caller's matrix.
 * Drawing first measures what the shapes of each layer can paint, then walks the shapes in
 * document order while keeping a stack of open layers, closing and opening only those that differ
 * from one shape to the next. Layers and shapes that need their opacity applied once to
 * overlapping content are painted into a temporary cairo group, clipped to the measured box to
 * keep it small. Each layer opened must be closed in reverse order, since both its saved state and
 * its group nest.
 */
#include "svg/SVG.h"

#include "base/Log.h"

#include <cairo.h>
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace talvik {

// Takes ownership of the document, which must not be null; the destructor deletes it.
SVGImage::SVGImage(SvgDocument* document)
    : m_document(document), m_width(document->width), m_height(document->height) {}

SVGImage::~SVGImage() { delete m_document; }

SVGImage* load_svg_image(const uint8_t* bytes, uint32_t size) {
    SvgDocument* document = svg_parse(reinterpret_cast<const char*>(bytes), size);
    if (!document) {
        log_message(LOG_ERROR, "SVG: could not parse the image");
        return nullptr;
    }
    // A failed nothrow allocation never runs the constructor, so the document still belongs to
    // this function and is deleted below.
    SVGImage* image = new (std::nothrow) SVGImage(document);
    if (!image) {
        log_message(LOG_ERROR, "SVG: out of memory for the image");
        delete document;
    }
    return image;
}

// Colors are packed with red in the lowest byte, then green, blue and alpha: 0x80FF0000 is blue
// 1.0 with alpha 128 / 255, about 0.5.
static double channel(uint32_t color, int shift) { return ((color >> shift) & 0xFF) / 255.0; }

// Scripts may store any opacity; cairo must see 0..1.
static double clamp_opacity(float opacity) {
    // Written as a negated comparison so that a NaN also becomes 0.
    if (!(opacity > 0))
        return 0;
    return opacity > 1 ? 1 : opacity;
}

// Sets the source from a paint that draws (svg_paint_draws).
static void set_source(cairo_t* cr, const SvgPaint& paint, double opacity) {
    if (paint.kind == SVG_PAINT_COLOR) {
        cairo_set_source_rgba(cr, channel(paint.color, 0), channel(paint.color, 8), channel(paint.color, 16),
                              opacity * channel(paint.color, 24));
        return;
    }
    const SvgGradient* g = paint.gradient.get();
    // Gradients are built in a unit space, linear from (0,0) to (0,1) and radial on the unit
    // circle around the origin with the focus at (fx, fy). The pattern matrix below maps user
    // space into that space, which is the direction cairo expects.
    cairo_pattern_t* pattern = paint.kind == SVG_PAINT_LINEAR_GRADIENT
                                   ? cairo_pattern_create_linear(0, 0, 0, 1)
                                   : cairo_pattern_create_radial(g->fx, g->fy, 0, 0, 0, 1);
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
    // The context holds its own reference to the pattern, so this only gives up ours.
    cairo_pattern_destroy(pattern);
}

// Points are x, y pairs: a start point, then three per cubic curve. With npts = 7 the loop runs (7
// - 2) / 3 + 1 = 2 times, reading from floats 2 and 8. A path must have at least one point. The
// paths are added to the current path, so callers clear it first.
static void add_paths(cairo_t* cr, const std::vector<SvgPath>& paths) {
    for (const SvgPath& path : paths) {
        const float* p = path.pts.data();
        cairo_new_sub_path(cr);
        cairo_move_to(cr, p[0], p[1]);
        if (path.npts > 1)
            for (int i = 0; i < (path.npts - 2) / 3 + 1; i++) {
                const float* q = p + 2 + i * 6;
                cairo_curve_to(cr, q[0], q[1], q[2], q[3], q[4], q[5]);
            }
        if (path.closed)
            cairo_close_path(cr);
    }
}

static cairo_fill_rule_t fill_rule(uint8_t rule) {
    return rule == SVG_FILL_EVENODD ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
}

// A width that is negative, zero or not a number strokes nothing.
static bool strokes(const SvgShape& shape) {
    return svg_paint_draws(shape.stroke) && shape.stroke_width > 0 && std::isfinite(shape.stroke_width);
}

// A pen that flattens the plane has no inverse, and cairo would put the whole context into an
// error state on such a matrix. A pen of 1, 2, 2, 4 has determinant 1 * 4 - 2 * 2 = 0 and is
// ignored by the callers.
static bool pen_usable(const float pen[4]) {
    double det = (double)pen[0] * pen[3] - (double)pen[1] * pen[2];
    return std::isfinite(det) && std::fabs(det) > 1e-12;
}

// A box, in document pixels, that holds everything a shape paints.
struct Box {
    // Starts inside out, so the first box added replaces it entirely; fmin and fmax also pass over
    // a NaN coordinate.
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    void add(const Box& b) {
        x0 = std::fmin(x0, b.x0), y0 = std::fmin(y0, b.y0);
        x1 = std::fmax(x1, b.x1), y1 = std::fmax(y1, b.y1);
    }
    bool empty() const { return !(x0 <= x1 && y0 <= y1); }
};

static Box painted_box(const SvgShape& shape) {
    double pad = 1;  // anti-aliasing
    if (strokes(shape)) {
        // Miters reach miter_limit half-widths from the outline, square caps
        // sqrt(2); the pen stretches that by at most its Frobenius norm.
        double reach = std::sqrt(2.0);
        if (shape.line_join == SVG_JOIN_MITER)
            reach = std::fmax(reach, shape.miter_limit);
        const float* p = shape.pen;
        double norm = pen_usable(p) ? std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + p[3] * p[3]) : 1;
        // For example, a width of 4 with miter joins, a miter limit of 4 and no usable pen gives 1
        // + 4 / 2 * 4 * 1 = 9 pixels on each side.
        pad += shape.stroke_width / 2 * reach * norm;
    }
    const float* b = shape.bounds;
    Box box;
    box.x0 = b[0] - pad, box.y0 = b[1] - pad, box.x1 = b[2] + pad, box.y1 = b[3] + pad;
    return box;
}

// Limits what follows to the box, so that a group surface is no larger
// than what it holds.
static void clip_to(cairo_t* cr, const Box& box) {
    // This discards the current path, so it must come before a shape's paths are added. Clips only
    // ever shrink, so callers save the context first and restore it to get rid of this one.
    cairo_new_path(cr);
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy == 0 && m.yx == 0) {
        // Whole device pixels keep the clip a cheap region, not a mask.
        double x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
        cairo_user_to_device(cr, &x0, &y0);
        cairo_user_to_device(cr, &x1, &y1);
        cairo_identity_matrix(cr);
        // Rounds outwards: a span from 1.2 to 3.7 becomes 1 to 4. The minimum and maximum are
        // needed because a mirrored matrix swaps the edges.
        double left = std::floor(std::fmin(x0, x1)), top = std::floor(std::fmin(y0, y1));
        cairo_rectangle(cr, left, top, std::ceil(std::fmax(x0, x1)) - left, std::ceil(std::fmax(y0, y1)) - top);
        // The rectangle was fixed in device space when it was added, so putting the matrix back
        // does not move it.
        cairo_set_matrix(cr, &m);
    } else {
        cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    }
    cairo_clip(cr);
}

// True when every point equals the first exactly, which includes a path of a single point.
static bool zero_length(const SvgPath& path) {
    for (int i = 1; i < path.npts; i++)
        if (path.pts[2 * i] != path.pts[0] || path.pts[2 * i + 1] != path.pts[1])
            return false;
    return true;
}

// cairo draws the round caps of a zero-length subpath but not the square
// ones: a square of the line's width, turned with the pen.
static void square_caps_of_zero_length(cairo_t* cr, const SvgShape& shape, const cairo_matrix_t& base) {
    double half = shape.stroke_width / 2;
    bool any = false;
    for (const SvgPath& path : shape.paths) {
        if (!zero_length(path))
            continue;
        // Starting from the base matrix for each path keeps the translations from adding up. The
        // translation comes before the pen, so the pen turns the square around the point without
        // moving it.
        cairo_set_matrix(cr, &base);
        cairo_translate(cr, path.pts[0], path.pts[1]);
        if (pen_usable(shape.pen)) {
            cairo_matrix_t pen;
            cairo_matrix_init(&pen, shape.pen[0], shape.pen[1], shape.pen[2], shape.pen[3], 0, 0);
            cairo_transform(cr, &pen);
        }
        cairo_rectangle(cr, -half, -half, 2 * half, 2 * half);
        any = true;
    }
    if (any) {
        // The squares turn the same way, so the winding rule keeps overlapping ones filled, where
        // even-odd would cut holes. They use the source already set for the stroke.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
    }
}

// Strokes the current path and consumes it; the source must already be set. The path's points are
// already fixed in device space, so the pen matrix set here changes the line's shape but not its
// course.
static void stroke_shape(cairo_t* cr, const SvgShape& shape) {
    cairo_matrix_t saved;
    cairo_get_matrix(cr, &saved);
    // The source is set before the pen transform, which then shapes only the line.
    if (pen_usable(shape.pen)) {
        cairo_matrix_t pen;
        cairo_matrix_init(&pen, shape.pen[0], shape.pen[1], shape.pen[2], shape.pen[3], 0, 0);
        cairo_transform(cr, &pen);
    }
    cairo_set_line_width(cr, shape.stroke_width);
    cairo_set_line_cap(cr, shape.line_cap == SVG_CAP_ROUND    ? CAIRO_LINE_CAP_ROUND
                           : shape.line_cap == SVG_CAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                                              : CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr, shape.line_join == SVG_JOIN_ROUND   ? CAIRO_LINE_JOIN_ROUND
                            : shape.line_join == SVG_JOIN_BEVEL ? CAIRO_LINE_JOIN_BEVEL
                                                                : CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr, shape.miter_limit);
    double dashes[16];
    // Dashes beyond the sixteenth are dropped. A count of 0 turns dashing off, which also clears
    // what an earlier shape set.
    size_t count = std::min(shape.dashes.size(), sizeof dashes / sizeof dashes[0]);
    for (size_t i = 0; i < count; i++)
        dashes[i] = shape.dashes[i];
    cairo_set_dash(cr, dashes, (int)count, shape.dash_offset);
    cairo_stroke(cr);
    if (shape.line_cap == SVG_CAP_SQUARE)
        square_caps_of_zero_length(cr, shape, saved);
    cairo_set_matrix(cr, &saved);
}

static void draw_shape(cairo_t* cr, const SvgShape& shape) {
    bool fill = svg_paint_draws(shape.fill);
    bool stroke = strokes(shape);
    double opacity = clamp_opacity(shape.opacity);
    if ((!fill && !stroke) || opacity <= 0)
        return;
    // Where the stroke covers the fill, the shape's opacity applies once.
    bool group = fill && stroke && opacity < 1;
    if (group) {
        cairo_save(cr);
        clip_to(cr, painted_box(shape));
        cairo_push_group(cr);
    }
    double paint_opacity = group ? 1 : opacity;
    // Kept so that a shape with crisp edges does not change how the next one is drawn.
    cairo_antialias_t antialias = cairo_get_antialias(cr);
    if (shape.crisp_edges)
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_new_path(cr);
    add_paths(cr, shape.paths);
    if (fill) {
        set_source(cr, shape.fill, paint_opacity);
        cairo_set_fill_rule(cr, fill_rule(shape.fill_rule));
        if (stroke)
            cairo_fill_preserve(cr);
        else
            cairo_fill(cr);
    }
    if (stroke) {
        set_source(cr, shape.stroke, paint_opacity);
        stroke_shape(cr, shape);
    }
    cairo_set_antialias(cr, antialias);
    if (group) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, opacity);
        cairo_restore(cr);
    }
}

// Leaves the part as the current path with its fill rule set; the caller then clips to it or fills
// it.
static void add_clip_part(cairo_t* cr, const SvgClipPart& part) {
    cairo_new_path(cr);
    // As a rectangle cairo sees a box (a cheap clip), as cubics it does not.
    if (part.rectangle) {
        const float* b = part.bounds;
        cairo_rectangle(cr, b[0], b[1], b[2] - b[0], b[3] - b[1]);
    } else {
        add_paths(cr, part.paths);
    }
    cairo_set_fill_rule(cr, fill_rule(part.rule));
}

// A layer needs a group surface for its opacity, or for a clip of several
// parts (their union is a mask; one part is an ordinary clip).
static bool needs_group(const SvgLayer& layer) { return layer.opacity < 1 || layer.clip.size() > 1; }

// A viewport that holds everything its shapes paint clips nothing.
static bool clips_nothing(const SvgLayer& layer, const Box& box) {
    if (layer.clip.size() != 1 || !layer.clip[0].rectangle)
        return false;
    const float* b = layer.clip[0].bounds;
    // The box includes the anti-aliasing pixel, so a shape from 0 to 100 in a viewport from 0 to
    // 100 measures -1 to 101 and is still clipped.
    return box.x0 >= b[0] && box.y0 >= b[1] && box.x1 <= b[2] && box.y1 <= b[3];
}

// A clip of no parts or one part is set directly. A clip of several parts cannot be, because
// successive clips intersect instead of uniting; close_layer applies it as a mask.
static void open_layer(cairo_t* cr, const SvgLayer& layer, const Box& box) {
    cairo_save(cr);
    if (layer.clipped && layer.clip.size() <= 1 && !clips_nothing(layer, box)) {
        if (layer.clip.empty())
            cairo_new_path(cr);  // an empty clip shows nothing
        else
            add_clip_part(cr, layer.clip[0]);
        cairo_clip(cr);
    }
    if (needs_group(layer)) {
        // The box is clipped before the group is pushed, because the group's surface takes its
        // size from the clip in force.
        clip_to(cr, box);
        cairo_push_group(cr);
    }
}

static void close_layer(cairo_t* cr, const SvgLayer& layer) {
    if (needs_group(layer)) {
        double opacity = clamp_opacity(layer.opacity);
        if (layer.clip.size() > 1) {
            cairo_pattern_t* content = cairo_pop_group(cr);
            cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
            // With SOURCE, overlapping parts replace each other instead of adding up: at opacity
            // 0.5 an overlap stays 0.5, where OVER would give 0.75. Popping the group brings back
            // the earlier operator.
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_rgba(cr, 0, 0, 0, opacity);
            for (const SvgClipPart& part : layer.clip) {
                add_clip_part(cr, part);
                cairo_fill(cr);
            }
            cairo_pattern_t* mask = cairo_pop_group(cr);
            cairo_set_source(cr, content);
            // The mask already carries the layer's opacity, so the content is not faded a second
            // time.
            cairo_mask(cr, mask);
            cairo_pattern_destroy(mask);
            cairo_pattern_destroy(content);
        } else {
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, opacity);
        }
    }
    // Undoes the save in open_layer, and with it the layer's clip and the box clip.
    cairo_restore(cr);
}

void SVGImage::draw(cairo_t* cr) const {
    const auto& layers = m_document->layers;
    // What each layer's shapes may paint, to size its group surface. All
    // memory is taken here, before the context is touched: without it
    // nothing is drawn.
    std::vector<Box> layer_boxes;
    std::vector<const SvgLayer*> open, chain;
    try {
        layer_boxes.resize(layers.size());
        size_t depth = 0;
        for (const SvgShape* shape = m_document->shapes; shape; shape = shape->next) {
            if (!shape->layer)
                continue;
            Box box = painted_box(*shape);
            size_t d = 0;
            // Each ancestor's box must hold the shape as well, since the shape is painted inside
            // all of their groups. The count of steps gives the nesting depth.
            for (const SvgLayer* l = shape->layer; l; l = l->parent, d++)
                layer_boxes[l->index].add(box);
            depth = std::max(depth, d);
        }
        // Neither list ever grows past the deepest chain, so push_back below cannot allocate, and
        // so cannot throw halfway with groups still open.
        open.reserve(depth);
        chain.reserve(depth);
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "SVG: out of memory; the image is not drawn");
        return;
    }
    cairo_save(cr);
    // Saving a cairo context does not cover its path, so a path the caller had begun is lost here.
    cairo_new_path(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (const SvgShape* shape = m_document->shapes; shape; shape = shape->next) {
        if (!svg_paint_draws(shape->fill) && !strokes(*shape))
            continue;
        chain.clear();
        bool silent = false;
        for (const SvgLayer* l = shape->layer; l; l = l->parent) {
            chain.push_back(l);
            // One invisible ancestor hides the shape, so no group is opened for it; the comparison
            // also catches NaN.
            if (!(l->opacity > 0))
                silent = true;
        }
        if (silent)
            continue;
        // The chain was collected from the innermost layer outwards, while the open stack runs
        // from the outermost inwards.
        std::reverse(chain.begin(), chain.end());
        size_t common = 0;
        // With A and C open and a shape in A and B, one layer is common: C is closed and B opened
        // inside A, which stays open. Consecutive shapes of one layer thus share its group, so its
        // opacity applies to them together.
        while (common < open.size() && common < chain.size() && open[common] == chain[common])
            common++;
        while (open.size() > common) {
            close_layer(cr, *open.back());
            open.pop_back();
        }
        for (size_t i = common; i < chain.size(); i++) {
            open_layer(cr, *chain[i], layer_boxes[chain[i]->index]);
            open.push_back(chain[i]);
        }
        draw_shape(cr, *shape);
    }
    // The layers of the last shape drawn are still open; their groups reach the target only when
    // closed.
    while (!open.empty()) {
        close_layer(cr, *open.back());
        open.pop_back();
    }
    cairo_new_path(cr);
    cairo_restore(cr);
}

}  // namespace talvik
