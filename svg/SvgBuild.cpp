// From the XML tree to the document model: the walk over the tree, the
// geometry of each shape, markers, <use> and the viewBox fit. The cascade,
// paints and layers are in SvgCascade.cpp, SvgGradients.cpp and
// SvgLayers.cpp; the properties of one element's style in SvgStyle.cpp.
#include "svg/SvgBuilder.h"

#include "base/Log.h"
#include "svg/SvgPathData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace talvik {

using namespace svg_build;

// The document owns its shapes. Each next pointer is read before its shape is deleted, and the
// loop uses no recursion, so a long list costs no stack.
SvgDocument::~SvgDocument() {
    for (SvgShape* s = shapes; s;) {
        SvgShape* next = s->next;
        delete s;
        s = next;
    }
}

namespace svg_build {

// This is 4/3 (sqrt(2) - 1): a quadrant of radius 10 gets control points about 5.52 from its ends,
// along the tangents.
constexpr double KAPPA = 0.5522847498307936;  // circle quadrant handle length

static void copy_id(char (&dst)[SVG_MAX_ID + 1], const std::string& id) {
    // Longer ids are cut to SVG_MAX_ID bytes. If the first byte left out is a UTF-8 continuation
    // byte, the cut moves back to the start of that character, which is dropped whole. The result
    // always ends in a zero byte.
    size_t n = std::min(id.size(), SVG_MAX_ID);
    // Do not cut a UTF-8 sequence in half.
    if (n < id.size())
        while (n > 0 && ((unsigned char)id[n] & 0xC0) == 0x80)
            n--;
    std::memcpy(dst, id.data(), n);
    dst[n] = 0;
}

double Builder::length(const SvgElement* e, const char* name, double base, double font_size, double fallback,
                       bool* given) const {
    // A missing, unreadable or non-finite value gives the fallback and leaves given false. A
    // negative length passes through with given true, so callers must check the sign themselves.
    // The base follows the direction: viewport width for x, height for y, and the diagonal for a
    // circle's radius.
    if (given)
        *given = false;
    const std::string* v = e->attribute(name);
    SvgLength l;
    if (!v || !svg_parse_length(*v, l))
        return fallback;
    double px = svg_length_px(l, base, font_size);
    if (!std::isfinite(px))
        return fallback;
    if (given)
        *given = true;
    return px;
}

std::vector<SvgSubpath> Builder::geometry(const SvgElement* e, const Style& style, const Viewport& vp) const {
    // Outlines come back in the element's own user space; add_shape applies the transform later.
    // An empty result means there is nothing to draw, and add_shape then adds no shape.
    SvgTag n = e->tag;
    double fs = style.font_size, d = vp.diagonal();
    SvgPathBuilder b;
    if (n == SVG_TAG_PATH) {
        const std::string* data = e->attribute("d");
        return data ? svg_parse_path_data(*data) : std::vector<SvgSubpath>();
    }
    if (n == SVG_TAG_POLYLINE || n == SVG_TAG_POLYGON) {
        const std::string* pts = e->attribute("points");
        return pts ? svg_parse_points(*pts, n == SVG_TAG_POLYGON) : std::vector<SvgSubpath>();
    }
    if (n == SVG_TAG_RECT) {
        double x = length(e, "x", vp.w, fs, 0), y = length(e, "y", vp.h, fs, 0);
        double w = length(e, "width", vp.w, fs, 0), h = length(e, "height", vp.h, fs, 0);
        // A missing width or height has become 0 through the fallback, so it also ends here with
        // no outline.
        if (!(w > 0) || !(h > 0))
            return {};
        bool has_rx, has_ry;
        double rx = length(e, "rx", vp.w, fs, 0, &has_rx), ry = length(e, "ry", vp.h, fs, 0, &has_ry);
        // A negative radius is an error: the corner is then "auto".
        if (rx < 0)
            has_rx = false;
        if (ry < 0)
            has_ry = false;
        // An "auto" radius copies the other one if that was given: ry="4" alone makes both 4, and
        // with neither given both are 0, which means square corners.
        if (!has_rx)
            rx = has_ry ? ry : 0;
        if (!has_ry)
            ry = has_rx ? rx : 0;
        // Clamping comes after the copying, each radius against its own side. On a 20 by 6 rect
        // with only rx="8", both start as 8, then rx stays 8 and ry becomes 3.
        rx = std::min(rx, w / 2);
        ry = std::min(ry, h / 2);
        if (rx <= 0 || ry <= 0) {
            b.move_to(x, y);
            b.line_to(x + w, y);
            b.line_to(x + w, y + h);
            b.line_to(x, y + h);
        } else {
            // Here kx and ky are measured from the corner, not from the start of the arc: for rx =
            // 10 the control point lies 4.48 from the corner, which is 5.52 from the arc's end.
            // The outline starts after the top left corner and runs along the top edge first.
            double kx = rx * (1 - KAPPA), ky = ry * (1 - KAPPA);
            b.move_to(x + rx, y);
            b.line_to(x + w - rx, y);
            b.cubic_to(x + w - kx, y, x + w, y + ky, x + w, y + ry);
            b.line_to(x + w, y + h - ry);
            b.cubic_to(x + w, y + h - ky, x + w - kx, y + h, x + w - rx, y + h);
            b.line_to(x + rx, y + h);
            b.cubic_to(x + kx, y + h, x, y + h - ky, x, y + h - ry);
            b.line_to(x, y + ry);
            b.cubic_to(x, y + ky, x + kx, y, x + rx, y);
        }
        b.close();
        return b.finish();
    }
    if (n == SVG_TAG_CIRCLE || n == SVG_TAG_ELLIPSE) {
        double cx = length(e, "cx", vp.w, fs, 0), cy = length(e, "cy", vp.h, fs, 0);
        double rx, ry;
        if (n == SVG_TAG_CIRCLE) {
            rx = ry = length(e, "r", d, fs, 0);
        } else {
            bool has_rx, has_ry;
            rx = length(e, "rx", vp.w, fs, 0, &has_rx);
            ry = length(e, "ry", vp.h, fs, 0, &has_ry);
            // As with a rect, a missing or negative radius takes the other one's value if that was
            // given and is positive. With rx="-1" and ry="5" both become 5; with neither usable
            // both are 0 and nothing is drawn.
            if (!has_rx || rx < 0)
                rx = has_ry && ry > 0 ? ry : 0;
            if (!has_ry || ry < 0)
                ry = has_rx && rx > 0 ? rx : 0;
        }
        if (!(rx > 0) || !(ry > 0))
            return {};
        double kx = rx * KAPPA, ky = ry * KAPPA;
        // Four cubics, one per quadrant, from the rightmost point through (cx, cy + ry), the
        // bottom as y grows downwards, and back to the start.
        b.move_to(cx + rx, cy);
        b.cubic_to(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
        b.cubic_to(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
        b.cubic_to(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
        b.cubic_to(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
        b.close();
        return b.finish();
    }
    if (n == SVG_TAG_LINE) {
        b.move_to(length(e, "x1", vp.w, fs, 0), length(e, "y1", vp.h, fs, 0));
        b.line_to(length(e, "x2", vp.w, fs, 0), length(e, "y2", vp.h, fs, 0));
        return b.finish();
    }
    return {};
}

// Markers are drawn on paths, lines, polylines and polygons.
static bool takes_markers(const SvgElement* e, const Style& style) {
    SvgTag t = e->tag;
    if (t != SVG_TAG_PATH && t != SVG_TAG_LINE && t != SVG_TAG_POLYLINE && t != SVG_TAG_POLYGON)
        return false;
    // One named marker is enough, even if no marker element has that id. The shape then counts as
    // marked, and its opacity goes to a layer instead of the shape.
    return !style.markers[0].empty() || !style.markers[1].empty() || !style.markers[2].empty();
}

// A vertex of a path where a marker goes: the start, end or middle of the
// whole path, with the angle (degrees) that orient="auto" gives it.
struct MarkerVertex {
    // In user space, before the element's transform; add_markers multiplies by the transform
    // itself.
    double x, y;
    int kind;  // 0 start, 1 middle, 2 end: the index of the marker property
    double angle;
};

// The direction a cubic p[0..7] leaves its start and reaches its end in;
// false for a segment of zero length.
static bool start_direction(const double* p, double& dx, double& dy) {
    // Control points may coincide with the start and then give no direction, so the next point is
    // tried. With p0 = p1 = (0, 0) and p2 = (3, 4) the direction is (3, 4). It is not normalised,
    // as only its angle is used.
    for (int k = 1; k <= 3; k++) {
        dx = p[2 * k] - p[0], dy = p[2 * k + 1] - p[1];
        if (dx != 0 || dy != 0)
            return true;
    }
    return false;
}

static bool end_direction(const double* p, double& dx, double& dy) {
    // The mirror image: from the second control point back to the start, the first point that
    // differs from the end gives the direction.
    for (int k = 2; k >= 0; k--) {
        dx = p[6] - p[2 * k], dy = p[7] - p[2 * k + 1];
        if (dx != 0 || dy != 0)
            return true;
    }
    return false;
}

static std::vector<MarkerVertex> marker_vertices(const std::vector<SvgSubpath>& paths) {
    std::vector<MarkerVertex> out;
    for (size_t sp = 0; sp < paths.size(); sp++) {
        const SvgSubpath& path = paths[sp];
        // A subpath holds its start point and then three points per segment, so 20 numbers are 3
        // segments. It must hold at least one point, because the subtraction is unsigned.
        size_t segments = (path.pts.size() - 2) / 6;
        const double* seg = path.pts.data();  // segment k starts at seg + 6k
        // The direction into vertex k (the end of segment k - 1) and out of
        // it, looking past segments of zero length.
        auto in_dir = [&](size_t k, double& dx, double& dy) {
            // Runs from segment k - 1 down to 0. For k = 0 it does nothing, so the start of an
            // open subpath has no incoming direction.
            for (size_t j = k; j-- > 0;)
                if (end_direction(seg + 6 * j, dx, dy))
                    return true;
            return false;
        };
        auto out_dir = [&](size_t k, double& dx, double& dy) {
            for (size_t j = k; j < segments; j++)
                if (start_direction(seg + 6 * j, dx, dy))
                    return true;
            return false;
        };
        for (size_t k = 0; k <= segments; k++) {
            // A segment index listed in inner marks an end that is only a joint between pieces,
            // not a vertex, so it gets no marker. The two ends of the subpath are never skipped.
            if (k > 0 && k < segments && std::find(path.inner.begin(), path.inner.end(), k - 1) != path.inner.end())
                continue;
            double ix = 0, iy = 0, ox = 0, oy = 0;
            bool has_in = in_dir(k, ix, iy), has_out = out_dir(k, ox, oy);
            // A closed subpath's ends meet: each sees both of its segments.
            if (path.closed && k == 0)
                has_in = in_dir(segments, ix, iy);
            if (path.closed && k == segments)
                has_out = out_dir(0, ox, oy);
            double angle = 0;
            if (has_in && has_out) {
                double a = std::atan2(iy, ix), b = std::atan2(oy, ox);
                // The marker points halfway between both directions. The remainder brings the turn
                // into -180 to 180 degrees: coming in at 170 and leaving at -170 is a turn of 20,
                // giving 180, where a plain average would give 0 and point backwards.
                angle = a + std::remainder(b - a, 2 * M_PI) / 2;
            } else if (has_in) {
                angle = std::atan2(iy, ix);
            } else if (has_out) {
                angle = std::atan2(oy, ox);
            }
            // Start and end belong to the whole path, so the ends of other subpaths count as
            // middle. "M0 0 L10 0 M0 5 L10 5" gives the kinds 0, 1, 1, 2. A path of a single point
            // gets only the start.
            int kind = 1;
            if (sp == 0 && k == 0)
                kind = 0;
            else if (sp + 1 == paths.size() && k == segments)
                kind = 2;
            out.push_back({seg[6 * k], seg[6 * k + 1], kind, angle * 180 / M_PI});
        }
    }
    return out;
}

static bool is_container(SvgTag t) {
    // Symbol and marker are left out on purpose of the walk: their content is drawn only through
    // walk_use and add_markers.
    return t == SVG_TAG_G || t == SVG_TAG_A || t == SVG_TAG_SVG || t == SVG_TAG_SWITCH;
}

SvgShape** Builder::add_shape(const SvgElement* e, const Style& style, const Context& ctx, bool marked) {
    // Appends one shape to the document's list, followed by the shapes of its markers. The result
    // is the link where the markers begin, which walk hands to finish_layer; it is null for an
    // unmarked shape or when nothing was added.
    std::vector<SvgSubpath> paths = geometry(e, style, ctx.viewport);
    if (paths.empty())
        return nullptr;
    std::vector<MarkerVertex> vertices;
    if (marked)
        vertices = marker_vertices(paths);
    // The user-space box matters only to gradients.
    double ub[4] = {0, 0, 0, 0};
    bool has_bounds = (style.fill.kind == SPEC_URL || style.stroke.kind == SPEC_URL) && path_bounds(paths, ub);
    auto shape = std::make_unique<SvgShape>();
    // The box starts inside out, so that the first point placed sets all four sides.
    double fb[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
    place_paths(paths, ctx.ctm, shape->paths, fb);
    // Nothing has been linked into the list yet, so returning here just frees the shape.
    if (shape->paths.empty())
        return nullptr;
    for (int i = 0; i < 4; i++)
        shape->bounds[i] = (float)fb[i];
    copy_id(shape->id, ctx.id);
    make_paint(shape->fill, style.fill, style.fill_opacity, style, ctx.ctm, ub, has_bounds, ctx.viewport);
    make_paint(shape->stroke, style.stroke, style.stroke_opacity, style, ctx.ctm, ub, has_bounds, ctx.viewport);
    shape->fill_rule = style.fill_rule;
    shape->line_cap = style.line_cap;
    shape->crisp_edges = style.crisp_edges;
    shape->line_join = style.line_join;
    shape->miter_limit = (float)std::min(style.miter_limit, MAX_COORDINATE);
    // Widths and dashes in pixels at the transform's mean scale; the pen
    // carries what is left of the transform.
    const SvgMatrix& m = ctx.ctm;
    // For scale(2, 1) the mean is 1.5: a stroke width of 4 becomes 6 pixels, and the pen below
    // becomes (1.33, 0, 0, 0.67), which stretches it to 8 across x and 4 across y.
    double scale = (std::sqrt(m.a * m.a + m.c * m.c) + std::sqrt(m.b * m.b + m.d * m.d)) / 2;
    auto pixels = [scale](double v) {
        double px = v * scale;
        return std::isfinite(px) ? (float)std::min(px, MAX_COORDINATE) : 0.0f;
    };
    shape->stroke_width = pixels(style.stroke_width);
    for (double d : style.dashes)
        shape->dashes.push_back(pixels(d));
    // Dashes that add up to zero, also after the conversion to pixels, are dropped, which leaves a
    // solid stroke.
    double dash_sum = 0;
    for (float d : shape->dashes)
        dash_sum += d;
    if (!(dash_sum > 0))
        shape->dashes.clear();
    // pixels() limits only large positive values, so the sign is taken off first and put back
    // afterwards.
    shape->dash_offset = pixels(std::fabs(style.dash_offset)) * (style.dash_offset < 0 ? -1 : 1);
    // The pen keeps its default when the transform flattens the drawing to a line or a point,
    // since such a matrix has no inverse. scale(1, 0) has mean 0.5 and would give the pen (2, 0,
    // 0, 0), whose determinant is 0.
    if (scale > 0 && std::isfinite(scale)) {
        float pen[4] = {(float)(m.a / scale), (float)(m.b / scale), (float)(m.c / scale), (float)(m.d / scale)};
        double det = (double)pen[0] * pen[3] - (double)pen[1] * pen[2];
        if (std::isfinite(det) && std::fabs(det) > 1e-6)
            std::copy(pen, pen + 4, shape->pen);
    }
    // A hidden shape stays in the list with opacity 0, so it can still be found by its id and
    // shown later by setting its opacity.
    bool hidden = ctx.hidden || !style.visible;
    // A marked shape's opacity is its layer's, shared with its markers.
    shape->opacity = hidden ? 0.0f : marked ? 1.0f : (float)style.opacity;
    shape->layer = ctx.layer;
    *m_tail = shape.release();
    // m_tail points at the null link that ends the list, so each append takes constant time and
    // keeps document order, which is the drawing order.
    m_tail = &(*m_tail)->next;
    m_shape_count++;
    if (!marked)
        return nullptr;
    // Taken before add_markers moves m_tail. If no marker draws anything, this link stays null.
    SvgShape** markers = m_tail;
    add_markers(style, ctx, vertices);
    return markers;
}

// The content of each marker, drawn at each vertex it belongs to: placed
// at the vertex, turned by orient, scaled by the stroke width (markerUnits
// strokeWidth), with the reference point on the vertex, clipped to the
// marker's viewport unless its overflow is visible. The marker's content
// takes its style from where the marker is, not from the path.
void Builder::add_markers(const Style& style, const Context& ctx, const std::vector<MarkerVertex>& vertices) {
    // All start markers are drawn first, then the middle ones, then the end ones, whatever their
    // order along the path.
    for (int kind = 0; kind < 3; kind++) {
        if (style.markers[kind].empty())
            continue;
        const SvgElement* marker = find_id(style.markers[kind]);
        if (!marker || marker->tag != SVG_TAG_MARKER || ctx.use_nesting >= MAX_USE_NESTING)
            continue;
        // A marker drawn inside its own content would never end.
        if (std::find(m_use_stack.begin(), m_use_stack.end(), marker) != m_use_stack.end())
            continue;
        Style marker_style = computed_style(marker);
        double fs = marker_style.font_size;
        double w = length(marker, "markerWidth", ctx.viewport.w, fs, 3);
        double h = length(marker, "markerHeight", ctx.viewport.h, fs, 3);
        if (!(w > 0) || !(h > 0))
            continue;
        double ref_x = length(marker, "refX", ctx.viewport.w, fs, 0);
        double ref_y = length(marker, "refY", ctx.viewport.h, fs, 0);
        const std::string* units = marker->attribute("markerUnits");
        // With stroke width 2, a marker of the default 3 by 3 size covers 6 by 6 user units.
        double scale = units && trimmed(*units) == "userSpaceOnUse" ? 1 : style.stroke_width;
        bool automatic = false, reverse_start = false;
        double fixed = 0;
        if (const std::string* orient = marker->attribute("orient")) {
            std::string o = trimmed(*orient);
            if (o == "auto") {
                automatic = true;
            } else if (o == "auto-start-reverse") {
                automatic = reverse_start = true;
            } else {
                // "45deg" is read as "45". Text that is not a number leaves the angle at 0, as
                // does a missing orient.
                if (o.size() > 3 && o.compare(o.size() - 3, 3, "deg") == 0)
                    o.resize(o.size() - 3);
                if (!svg_parse_number(o, fixed) || !std::isfinite(fixed))
                    fixed = 0;
            }
        }
        double vb[4];
        bool has_view_box = parse_view_box(marker->attribute("viewBox"), vb);
        SvgMatrix fit =
            has_view_box ? view_box_transform(vb, marker->attribute("preserveAspectRatio"), w, h) : SvgMatrix();
        double rx, ry;
        // The reference point is given in the marker's content units, but the shift to the vertex
        // happens outside the viewBox fit, so it must be converted first. With viewBox "0 0 10 10"
        // in a 3 by 3 marker, refX 5 becomes 1.5.
        fit.apply(ref_x, ref_y, rx, ry);
        m_use_stack.push_back(marker);
        for (const MarkerVertex& v : vertices) {
            if (v.kind != kind)
                continue;
            double degrees = automatic ? v.angle + (reverse_start && kind == 0 ? 180 : 0) : fixed;
            double a = degrees * M_PI / 180, cs = std::cos(a), sn = std::sin(a);
            Context mctx = ctx;
            mctx.depth++;
            mctx.use_nesting++;
            // Shapes inside the marker carry the id of the path they decorate, not their own.
            mctx.id_fixed = true;
            mctx.use_size = nullptr;
            // Matrices act from right to left: the reference point goes to the origin, then the
            // content is scaled, turned and moved to the vertex.
            SvgMatrix place = svg_multiply(SvgMatrix::translate(v.x, v.y), SvgMatrix{cs, sn, -sn, cs, 0, 0});
            place = svg_multiply(place, SvgMatrix::scale(scale, scale));
            mctx.ctm = svg_multiply(ctx.ctm, svg_multiply(place, SvgMatrix::translate(-rx, -ry)));
            // The clip must come before the fit is multiplied in, because w and h are in marker
            // units and not in those of the viewBox.
            if (!marker_style.overflow_visible)
                clip_viewport(mctx, 0, 0, w, h);
            mctx.ctm = svg_multiply(mctx.ctm, fit);
            mctx.viewport = has_view_box ? Viewport{vb[2], vb[3]} : Viewport{w, h};
            // The children are walked directly, as walk would refuse the marker element itself.
            walk_children(marker, marker_style, mctx);
        }
        m_use_stack.pop_back();
    }
}

void Builder::walk_children(const SvgElement* e, const Style& style, const Context& ctx) {
    // The choice goes by tag alone, so a leading title or desc does not use up the turn.
    if (e->tag == SVG_TAG_SWITCH) {
        // Only the first child that can be drawn.
        for (const SvgElement* c : e->children)
            if (is_shape(c->tag) || is_container(c->tag) || c->tag == SVG_TAG_USE) {
                walk(c, style, ctx);
                break;
            }
        return;
    }
    for (const SvgElement* c : e->children)
        walk(c, style, ctx);
}

void Builder::walk(const SvgElement* e, const Style& parent, const Context& outer) {
    // The context is copied for each element, so a transform, clip, layer or id set here reaches
    // its descendants but not its siblings.
    SvgTag n = e->tag;
    bool shape = is_shape(n), use = n == SVG_TAG_USE;
    if (!shape && !use && !is_container(n))
        return;  // never drawn directly
    if (outer.depth >= MAX_WALK_DEPTH)
        return;
    // The count runs over the whole build, hidden content included. Nested <use> multiplies: ten
    // uses on each of six levels would be a million visits. The warning is logged once, while
    // every later visit returns here.
    if (++m_visits > MAX_VISITS || m_shape_count >= MAX_SHAPES) {
        if (!m_truncated)
            log_message(LOG_WARNING, "SVG: too many elements or <use> copies; the rest is left out");
        m_truncated = true;
        return;
    }
    Context ctx = outer;
    ctx.depth++;
    // The size given by a <use> is for its direct target only, which reads it from outer below;
    // descendants must not see it.
    ctx.use_size = nullptr;
    Style style = cascade(e, parent, outer.viewport);
    // A shape without an id takes that of its nearest ancestor that has one. Inside a <use> or a
    // marker the id is fixed, and all copied shapes share it.
    if (!ctx.id_fixed)
        if (const std::string* id = e->attribute("id"))
            if (!id->empty())
                ctx.id = *id;
    ctx.ctm = svg_multiply(outer.ctm, local_transform(e, style));
    if (style.display_none)
        ctx.hidden = true;
    // The opacity of a shape with markers is a layer's, as a group's.
    bool marked = shape && takes_markers(e, style);
    // The layer has to be opened before any content is added, since add_shape stores ctx.layer in
    // the shape, and finish_layer must follow on each path below. An unmarked shape keeps its
    // opacity in itself.
    PendingLayer pending = begin_layer(style, !shape || marked, ctx);
    if (shape) {
        pending.markers = add_shape(e, style, ctx, marked);
    } else if (use) {
        // The root is excluded because build has already applied its size, clip and viewBox; doing
        // it here would apply them twice.
        walk_use(e, style, ctx);
    } else if (n == SVG_TAG_SVG && e != m_tree.root()) {
        // A nested viewport: its own size and viewBox, clipped unless its
        // overflow is visible. A <use> may give the size.
        double fs = style.font_size;
        double x = length(e, "x", outer.viewport.w, fs, 0), y = length(e, "y", outer.viewport.h, fs, 0);
        double w = outer.use_size ? outer.use_size[0] : length(e, "width", outer.viewport.w, fs, outer.viewport.w);
        double h = outer.use_size ? outer.use_size[1] : length(e, "height", outer.viewport.h, fs, outer.viewport.h);
        if (w > 0 && h > 0) {
            // The clip uses x and y in the outer coordinates, so it comes before the translation
            // that moves the origin there.
            if (!style.overflow_visible)
                clip_viewport(ctx, x, y, w, h);
            ctx.ctm = svg_multiply(ctx.ctm, SvgMatrix::translate(x, y));
            double vb[4];
            if (parse_view_box(e->attribute("viewBox"), vb)) {
                ctx.ctm = svg_multiply(ctx.ctm, view_box_transform(vb, e->attribute("preserveAspectRatio"), w, h));
                ctx.viewport = {vb[2], vb[3]};
            } else {
                ctx.viewport = {w, h};
            }
            walk_children(e, style, ctx);
        }
    } else {
        walk_children(e, style, ctx);
    }
    finish_layer(pending);
}

void Builder::walk_use(const SvgElement* e, const Style& style, Context& ctx) {
    const SvgElement* target = find_href(e);
    if (!target || ctx.use_nesting >= MAX_USE_NESTING)
        return;
    // Catches loops through several elements, such as a use in A that copies B while B holds a use
    // of A.
    if (std::find(m_use_stack.begin(), m_use_stack.end(), target) != m_use_stack.end())
        return;
    // The search starts at the use itself, so a use that refers to itself is caught as well.
    for (const SvgElement* p = e; p; p = p->parent)
        if (p == target)
            return;  // a use inside what it copies
    double fs = style.font_size;
    double x = length(e, "x", ctx.viewport.w, fs, 0), y = length(e, "y", ctx.viewport.h, fs, 0);
    bool has_w, has_h;
    double w = length(e, "width", ctx.viewport.w, fs, ctx.viewport.w, &has_w);
    double h = length(e, "height", ctx.viewport.h, fs, ctx.viewport.h, &has_h);
    // From here on the origin is the use's x and y, which is why the symbol's clip below starts at
    // 0, 0.
    ctx.ctm = svg_multiply(ctx.ctm, SvgMatrix::translate(x, y));
    ctx.use_nesting++;
    ctx.id_fixed = true;
    m_use_stack.push_back(target);
    if (target->tag == SVG_TAG_SYMBOL) {
        // The symbol's viewBox is fitted into the use's viewport.
        Style symbol_style = cascade(target, style, ctx.viewport);
        // A symbol without a size on the use fills the current viewport, through the fallbacks
        // above.
        if (w > 0 && h > 0 && !symbol_style.display_none) {
            if (!symbol_style.overflow_visible)
                clip_viewport(ctx, 0, 0, w, h);
            double vb[4];
            if (parse_view_box(target->attribute("viewBox"), vb)) {
                ctx.ctm = svg_multiply(ctx.ctm, view_box_transform(vb, target->attribute("preserveAspectRatio"), w, h));
                ctx.viewport = {vb[2], vb[3]};
            } else {
                ctx.viewport = {w, h};
            }
            PendingLayer pending = begin_layer(symbol_style, true, ctx);
            walk_children(target, symbol_style, ctx);
            finish_layer(pending);
        }
    } else {
        double size[2] = {w, h};
        // If the use gives one dimension, the other comes from the target: width="50" on an svg of
        // 100 by 80 makes 50 by 80. If it gives none, the svg reads its own size in walk. The
        // array lives on this stack frame, which outlasts the walk that reads it.
        if (target->tag == SVG_TAG_SVG && (has_w || has_h)) {
            const SvgElement* svg = target;
            double fs2 = style.font_size;
            if (!has_w)
                size[0] = length(svg, "width", ctx.viewport.w, fs2, ctx.viewport.w);
            if (!has_h)
                size[1] = length(svg, "height", ctx.viewport.h, fs2, ctx.viewport.h);
            ctx.use_size = size;
        }
        walk(target, style, ctx);
    }
    m_use_stack.pop_back();
}

void Builder::build() {
    const SvgElement* root = m_tree.root();
    // The document is still returned, with no shapes and svg_root false, so callers can tell this
    // from a failed parse.
    if (!root || root->tag != SVG_TAG_SVG) {
        // Without a root the XML reader has said why.
        if (root)
            log_message(LOG_WARNING, "SVG: the root element is <%.64s>, not <svg>: the image is empty",
                        root->name.c_str());
        return;
    }
    m_doc->svg_root = true;
    // Ids and style sheets are gathered from the whole tree before the walk, since a <use> may
    // refer to an element further down and a style element may follow what it styles.
    for (const auto& el : m_tree.elements) {
        if (const std::string* id = el->attribute("id"))
            m_ids.emplace(*id, el.get());  // the first one wins
        if (el->tag == SVG_TAG_STYLE) {
            const std::string* type = el->attribute("type");
            if (!type || trimmed(*type).empty() || trimmed(*type) == "text/css")
                svg_parse_style_sheet(el->text, m_rules);
        }
    }
    index_rules();
    // The document size: width and height, else the viewBox's, else the
    // extent of the drawing from the origin (found after the walk).
    Style none;
    double width = 0, height = 0;
    // A size of zero or less shows nothing; a percentage counts as unset.
    bool disabled = false;
    // Returns 0 for "not set", which includes sizes above MAX_COORDINATE. Font-relative units take
    // a font size of 16, so "2em" is 32 pixels.
    auto size_attr = [&](const char* name) {
        const std::string* v = root->attribute(name);
        SvgLength l;
        if (!v || !svg_parse_length(*v, l) || l.unit == SVG_UNIT_PERCENT)
            return 0.0;
        double px = svg_length_px(l, 0, 16);
        if (!(px > 0))
            disabled = true;
        return std::isfinite(px) && px > 0 && px <= MAX_COORDINATE ? px : 0.0;
    };
    width = size_attr("width");
    height = size_attr("height");
    if (disabled) {
        log_message(LOG_WARNING, "SVG: the document's width or height is not positive; nothing is drawn");
        return;
    }
    double vb[4];
    bool has_view_box = parse_view_box(root->attribute("viewBox"), vb);
    if (has_view_box) {
        if (width == 0 && height == 0) {
            width = vb[2];
            height = vb[3];
        } else if (width == 0) {
            // Keeps the viewBox's proportions: with viewBox "0 0 200 100", width="50" alone gives
            // a height of 25.
            width = height * vb[2] / vb[3];
        } else if (height == 0) {
            height = width * vb[3] / vb[2];
        }
    }
    Context ctx;
    // 100 only stands in for an unset side while lengths are worked out; it does not become the
    // document's size.
    ctx.viewport = {width > 0 ? width : 100, height > 0 ? height : 100};
    // What lies outside a document of a given size is not drawn.
    if (width > 0 && height > 0)
        clip_viewport(ctx, 0, 0, width, height);
    // Applied after the document clip, which is in output pixels, not in viewBox units.
    if (has_view_box && width > 0 && height > 0) {
        ctx.ctm = view_box_transform(vb, root->attribute("preserveAspectRatio"), width, height);
        ctx.viewport = {vb[2], vb[3]};
    }
    // Must be set before the walk, because add_shape writes the first shape through it.
    m_tail = &m_doc->shapes;
    walk(root, none, ctx);
    if (width == 0 || height == 0) {
        double max_x = 0, max_y = 0;
        for (SvgShape* s = m_doc->shapes; s; s = s->next) {
            // The outline's bounds leave out the stroke, so half its width is added: bounds
            // reaching 70 with a 4 pixel stroke give 72. Parts left of or above the origin do not
            // enlarge the size.
            double half = s->stroke.kind != SVG_PAINT_NONE ? s->stroke_width / 2 : 0;
            max_x = std::max(max_x, (double)s->bounds[2] + half);
            max_y = std::max(max_y, (double)s->bounds[3] + half);
        }
        if (width == 0)
            width = max_x;
        if (height == 0)
            height = max_y;
    }
    m_doc->width = (float)width;
    m_doc->height = (float)height;
}

}  // namespace svg_build

SvgDocument* svg_parse(const char* text, size_t size) {
    // No exception leaves: callers are C frames (expat's, Lua's) or below them.
    try {
        // The builder keeps pointers into the tree, so the tree must outlive it.
        SvgXmlTree tree;
        if (!svg_read_xml(text, size, tree))
            return nullptr;
        // Held by a unique_ptr so that running out of memory midway frees the partial document. On
        // success the caller owns the result.
        std::unique_ptr<SvgDocument> doc(new SvgDocument());
        Builder(tree, doc.get()).build();
        return doc.release();
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "SVG: out of memory while building the document");
        return nullptr;
    }
}

}  // namespace talvik
