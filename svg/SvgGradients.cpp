// Paints: colours with their opacity, and gradients after xlink:href, with
// their stops and their unit space.
#include "svg/SvgBuilder.h"

#include "base/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace talvik::svg_build {

constexpr int MAX_HREF_STEPS = 32;
constexpr double MAX_FOCAL = 0.999;

// Multiplies the alpha already in the colour and keeps the low 24 bits: alpha 0x80 with opacity
// 0.5 becomes 0x40.
static uint32_t with_alpha(uint32_t color, double opacity) {
    double a = ((color >> 24) & 0xFF) * std::clamp(opacity, 0.0, 1.0);
    return (color & 0x00FFFFFFu) | ((uint32_t)std::lround(a) << 24);
}

static bool is_gradient(const SvgElement* e) {
    return e->tag == SVG_TAG_LINEAR_GRADIENT || e->tag == SVG_TAG_RADIAL_GRADIENT;
}

// Walks the href chain from g and keeps the first usable value of each property, so a nearer
// element wins over those it refers to. A value that doesn't parse leaves its has flag unset, and
// a later element can still supply it. The order of names has to agree with the indices X1 to FY.
GradientSpec Builder::gradient_spec(const SvgElement* g) const {
    static const char* const names[9] = {"x1", "y1", "x2", "y2", "cx", "cy", "r", "fx", "fy"};
    GradientSpec desc;
    desc.linear = g->tag == SVG_TAG_LINEAR_GRADIENT;
    const SvgElement* visited[MAX_HREF_STEPS + 1];
    int steps = 0;
    for (const SvgElement* e = g; e && steps <= MAX_HREF_STEPS;) {
        // Ends the walk on a cycle, such as two gradients that refer to each other.
        if (std::find(visited, visited + steps, e) != visited + steps)
            break;
        visited[steps++] = e;
        // Coordinates are inherited only from a gradient of the same kind, since the two kinds use
        // different attributes; units, transform, spread and stops pass between kinds.
        bool same_kind = (e->tag == SVG_TAG_LINEAR_GRADIENT) == desc.linear;
        if (same_kind) {
            int first = desc.linear ? X1 : CX, last = desc.linear ? Y2 : FY;
            for (int i = first; i <= last; i++) {
                const std::string* v = e->attribute(names[i]);
                if (!desc.has[i] && v && svg_parse_length(*v, desc.coord[i]) && std::isfinite(desc.coord[i].value))
                    desc.has[i] = true;
            }
        }
        if (!desc.has_units)
            if (const std::string* v = e->attribute("gradientUnits")) {
                std::string t = trimmed(*v);
                if (t == "userSpaceOnUse" || t == "objectBoundingBox") {
                    desc.has_units = true;
                    desc.bbox_units = t == "objectBoundingBox";
                }
            }
        if (!desc.has_transform)
            if (const std::string* v = e->attribute("gradientTransform"))
                desc.has_transform = svg_parse_transform(*v, desc.transform);
        if (!desc.has_spread)
            if (const std::string* v = e->attribute("spreadMethod")) {
                std::string t = trimmed(*v);
                desc.has_spread = true;
                if (t == "pad")
                    desc.spread = SVG_SPREAD_PAD;
                else if (t == "reflect")
                    desc.spread = SVG_SPREAD_REFLECT;
                else if (t == "repeat")
                    desc.spread = SVG_SPREAD_REPEAT;
                else
                    desc.has_spread = false;
            }
        // Stop lists are never merged: the nearest element with at least one stop child supplies
        // the whole list.
        if (!desc.stops_from)
            for (const SvgElement* c : e->children)
                if (c->tag == SVG_TAG_STOP) {
                    desc.stops_from = e;
                    break;
                }
        const SvgElement* next = find_href(e);
        if (next && !is_gradient(next))
            next = nullptr;
        e = next;
    }
    return desc;
}

// Builds an element's stop list once and keeps it in m_stops. Paint opacity is left out because
// paints of different opacity share the list; make_gradient applies it to its own copy.
const std::vector<SvgGradientStop>& Builder::gradient_stops(const SvgElement* g) {
    auto it = m_stops.find(g);
    if (it != m_stops.end())
        return it->second;
    std::vector<SvgGradientStop>& stops = m_stops[g];
    Style gradient_style = computed_style(g);
    // With a default viewport the cached list doesn't depend on which paint asks for it first.
    Viewport vp;
    float last = 0;
    for (const SvgElement* c : g->children) {
        if (c->tag != SVG_TAG_STOP)
            continue;
        Style s = cascade(c, gradient_style, vp);
        // A missing or unreadable offset counts as 0 and is then raised like the others: 0.6
        // followed by no offset is stored as 0.6, 0.6.
        double offset = 0;
        if (const std::string* v = c->attribute("offset")) {
            double o;
            if (parse_unit_interval(*v, o))
                offset = o;
        }
        // Offsets never go back: a smaller one is raised to the largest so far.
        float off = std::max(last, (float)offset);
        last = off;
        uint32_t color = s.stop_current_color ? s.color : s.stop_color;
        stops.push_back({with_alpha(color, s.stop_opacity), off});
    }
    return stops;
}

static void set_identity(float xf[6]) { xf[0] = 1, xf[1] = 0, xf[2] = 0, xf[3] = 1, xf[4] = 0, xf[5] = 0; }

// Builds the gradient with its drawing-to-unit transform. out is written only at the end, so on
// false it is untouched and the caller has to set the kind.
bool Builder::make_gradient(SvgPaint& out, const SvgElement* g, double paint_opacity, const SvgMatrix& ctm,
                            const double ub[4], bool has_bounds, const Viewport& vp) {
    GradientSpec desc = gradient_spec(g);
    if (!desc.stops_from)
        return false;
    const std::vector<SvgGradientStop>& base_stops = gradient_stops(desc.stops_from);
    auto grad = std::make_unique<SvgGradient>();
    grad->spread = desc.spread;
    grad->fx = grad->fy = 0;
    grad->stops = base_stops;
    for (SvgGradientStop& s : grad->stops)
        s.color = with_alpha(s.color, paint_opacity);
    uint8_t kind = desc.linear ? SVG_PAINT_LINEAR_GRADIENT : SVG_PAINT_RADIAL_GRADIENT;

    // Coordinates: fractions of the box in bounding-box units, else user space.
    SvgMatrix box;
    Viewport ref = vp;
    if (desc.bbox_units) {
        double w = ub[2] - ub[0], h = ub[3] - ub[1];
        if (!has_bounds || !(w > 0) || !(h > 0))
            return false;  // a flat box shows no gradient
        box = {w, 0, 0, h, ub[0], ub[1]};
        ref.w = ref.h = 1;
    }
    // In bounding-box units 50% and 0.5 both give 0.5, and the box matrix later stretches that to
    // the shape's bounds.
    auto coord = [&](int i, double def_fraction, double base) {
        if (!desc.has[i])
            return def_fraction * base;
        const SvgLength& l = desc.coord[i];
        if (desc.bbox_units)
            return l.unit == SVG_UNIT_PERCENT ? l.value / 100 : l.value;
        return svg_length_px(l, base, 16);
    };
    SvgMatrix unit;
    bool degenerate;
    if (desc.linear) {
        double x1 = coord(X1, 0, ref.w), y1 = coord(Y1, 0, ref.h);
        double x2 = coord(X2, 1, ref.w), y2 = coord(Y2, 0, ref.h);
        double dx = x2 - x1, dy = y2 - y1;
        // Maps (0,0) to the start point and (0,1) to the end point; the other axis is at a right
        // angle and equally long, so colour bands cross the line squarely before any further
        // transform. From (0,0) to (10,0) this is {0, -10, 10, 0, 0, 0}, which takes (0,1) to
        // (10,0).
        unit = {dy, -dx, dx, dy, x1, y1};
        degenerate = dx == 0 && dy == 0;
    } else {
        double cx = coord(CX, 0.5, ref.w), cy = coord(CY, 0.5, ref.h), r = coord(R, 0.5, ref.diagonal());
        if (r < 0)
            return false;
        // Each missing focal coordinate falls back to the resolved centre on its own axis.
        double fx = desc.has[FX] ? coord(FX, 0, ref.w) : cx, fy = desc.has[FY] ? coord(FY, 0, ref.h) : cy;
        unit = {r, 0, 0, r, cx, cy};
        degenerate = r == 0;
        if (!degenerate) {
            // A focal point outside the circle is moved onto it (a hair
            // inside, where the gradient is still a cone of circles).
            double ux = (fx - cx) / r, uy = (fy - cy) / r, d = std::hypot(ux, uy);
            // Scaling both parts alike keeps the direction: (3, 4) has length 5 and becomes about
            // (0.599, 0.799).
            if (d > MAX_FOCAL)
                ux *= MAX_FOCAL / d, uy *= MAX_FOCAL / d;
            grad->fx = (float)ux;
            grad->fy = (float)uy;
        }
    }
    // Applied right to left: unit space, gradientTransform, bounding box, then ctm into drawing
    // pixels. The order matters, and the inverse is what xform stores.
    SvgMatrix composite = svg_multiply(ctm, svg_multiply(box, svg_multiply(desc.transform, unit)));
    SvgMatrix inverse;
    if (degenerate || !svg_invert(composite, inverse)) {
        // A gradient with no extent paints its last stop's colour.
        if (!degenerate && !svg_matrix_finite(composite))
            return false;
        // The list can't be empty here: stops_from was chosen for having a stop child, and
        // gradient_stops adds an entry for each. The colour already carries the paint opacity.
        SvgGradientStop last = grad->stops.back();
        last.offset = 0;
        grad->stops.assign(1, last);
        set_identity(grad->xform);
    } else {
        grad->xform[0] = (float)inverse.a;
        grad->xform[1] = (float)inverse.b;
        grad->xform[2] = (float)inverse.c;
        grad->xform[3] = (float)inverse.d;
        grad->xform[4] = (float)inverse.e;
        grad->xform[5] = (float)inverse.f;
    }
    out.kind = kind;
    out.color = SVG_OPAQUE_BLACK;
    out.gradient = std::move(grad);
    return true;
}

// The fallback applies only when the url doesn't lead to a gradient; a gradient that can't be
// built gives no paint instead.
void Builder::make_paint(SvgPaint& out, const PaintSpec& desc, double paint_opacity, const Style& style,
                         const SvgMatrix& ctm, const double ub[4], bool has_bounds, const Viewport& vp) {
    PaintSpecKind kind = desc.kind;
    uint32_t color = desc.color;
    if (kind == SPEC_URL) {
        const SvgElement* g = find_id(desc.url);
        if (g && is_gradient(g)) {
            if (!make_gradient(out, g, paint_opacity, ctm, ub, has_bounds, vp))
                out.kind = SVG_PAINT_NONE;
            return;
        }
        kind = desc.fallback;
        color = desc.fallback_color;
    }
    // Comes after the fallback is chosen, so that a fallback to the current colour is resolved
    // here too.
    if (kind == SPEC_CURRENT_COLOR) {
        kind = SPEC_COLOR;
        color = style.color;
    }
    out.kind = kind == SPEC_COLOR ? SVG_PAINT_COLOR : SVG_PAINT_NONE;
    out.color = kind == SPEC_COLOR ? with_alpha(color, paint_opacity) : SVG_OPAQUE_BLACK;
}

}  // namespace talvik::svg_build
