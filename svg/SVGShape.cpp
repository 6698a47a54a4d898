#include "svg/SVGShape.h"

#include "base/Log.h"

#include <cmath>
#include <cstring>

namespace talvik {

static const char* const PAINT_KIND_NAMES[] = {"none", "color", "linear-gradient", "radial-gradient"};

const char* paint_kind_name(int kind) {
    return kind >= 0 && kind <= SVG_PAINT_RADIAL_GRADIENT ? PAINT_KIND_NAMES[kind] : "<unknown>";
}

bool parse_paint_kind(const char* text, SvgPaintKind& out) {
    for (int i = 0; i <= SVG_PAINT_RADIAL_GRADIENT; i++)
        if (std::strcmp(text, PAINT_KIND_NAMES[i]) == 0) {
            out = (SvgPaintKind)i;
            return true;
        }
    return false;
}

static bool known_kind(int kind) { return kind >= SVG_PAINT_NONE && kind <= SVG_PAINT_RADIAL_GRADIENT; }

SvgPaintKind SVGShape::kind_of(const SvgPaint& paint) {
    if (!known_kind(paint.kind))
        ASSERT(!"Unknown value");
    return (SvgPaintKind)paint.kind;
}

void SVGShape::set_kind(SvgPaint& paint, SvgPaintKind kind) {
    if (!known_kind(kind))
        ASSERT(!"Unknown value");
    paint.kind = kind;
}

void SVGShape::color_of(const SvgPaint& paint, uint8_t rgba[4]) {
    for (int i = 0; i < 4; i++)
        rgba[i] = (uint8_t)(paint.color >> (8 * i));
}

void SVGShape::set_color(SvgPaint& paint, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    paint.color = (uint32_t)r | ((uint32_t)g << 8) | ((uint32_t)b << 16) | ((uint32_t)a << 24);
}

// Real roots of k3 t^3 + k2 t^2 + k1 t + k0. A cubic term that is zero or
// negligible against the others (every straight edge, whose controls lie at
// thirds) is solved as the quadratic, linear or constant equation it is; a
// constant one (an edge along the ray) has no root.
static int solve_cubic(double k3, double k2, double k1, double k0, double roots[3]) {
    double scale = std::fmax(std::fmax(std::fabs(k3), std::fabs(k2)), std::fabs(k1));
    double eps = scale * 1e-6;
    if (std::fabs(k3) <= eps) {
        if (std::fabs(k2) <= eps) {
            if (std::fabs(k1) <= eps)
                return 0;
            roots[0] = -k0 / k1;
            return 1;
        }
        double disc = k1 * k1 - 4 * k2 * k0;
        if (disc < 0)
            return 0;
        double sq = std::sqrt(disc);
        roots[0] = (-k1 + sq) / (2 * k2);
        roots[1] = (-k1 - sq) / (2 * k2);
        return disc == 0 ? 1 : 2;
    }
    // Cardano on the monic form.
    double c2 = k2 / k3, c1 = k1 / k3, c0 = k0 / k3;
    double q = (3 * c1 - c2 * c2) / 9;
    double r = (9 * c2 * c1 - 27 * c0 - 2 * c2 * c2 * c2) / 54;
    double d = q * q * q + r * r;
    if (d >= 0) {
        double sd = std::sqrt(d);
        double s = std::cbrt(r + sd), t = std::cbrt(r - sd);
        roots[0] = -c2 / 3 + s + t;
        if (std::fabs(std::sqrt(3.0) / 2 * (s - t)) < 0.0001) {
            roots[1] = -c2 / 3 - (s + t) / 2;
            return 2;
        }
        return 1;
    }
    double theta = std::acos(r / std::sqrt(-q * q * q));
    double m = 2 * std::sqrt(-q);
    for (int k = 0; k < 3; k++)
        roots[k] = m * std::cos((theta + 2 * M_PI * k) / 3) - c2 / 3;
    return 3;
}

// Crossings of the ray from (x, y) towards +x with the cubic p[0..7]: each
// adds the sign of the segment's vertical direction to the winding number.
// A root where the segment runs along the ray (it only touches it) adds
// nothing.
static void segment_crossings(const double p[8], double x, double y, int& crossings, int& winding) {
    double k3[2], k2[2], k1[2], k0[2];
    for (int a = 0; a < 2; a++) {
        double p0 = p[a], p1 = p[2 + a], p2 = p[4 + a], p3 = p[6 + a];
        k3[a] = -p0 + 3 * p1 - 3 * p2 + p3;
        k2[a] = 3 * p0 - 6 * p1 + 3 * p2;
        k1[a] = 3 * p1 - 3 * p0;
        k0[a] = p0;
    }
    double roots[3];
    int n = solve_cubic(k3[1], k2[1], k1[1], k0[1] - y, roots);
    double flat = 1e-9 * std::fmax(std::fmax(std::fabs(k3[1]), std::fabs(k2[1])), std::fabs(k1[1]));
    for (int i = 0; i < n; i++) {
        double t = roots[i];
        if (!(t >= 0 && t <= 1))
            continue;
        double px = ((k3[0] * t + k2[0]) * t + k1[0]) * t + k0[0];
        if (px - x < 0)
            continue;
        double dy = (3 * k3[1] * t + 2 * k2[1]) * t + k1[1];
        if (std::fabs(dy) <= flat)
            continue;
        crossings++;
        winding += dy > 0 ? 1 : -1;
    }
}

// An open path is tested as if closed by a straight segment back to its
// start, since that is the area its fill covers.
static void path_crossings(const SvgPath& path, double x, double y, int& crossings, int& winding) {
    if (path.npts < 2)
        return;
    const float* p = path.pts.data();
    int segments = (path.npts - 2) / 3 + 1;
    double s[8];
    int k = 0;
    for (; k < segments && 3 * k + 3 < path.npts; k++) {
        for (int i = 0; i < 8; i++)
            s[i] = p[6 * k + i];
        segment_crossings(s, x, y, crossings, winding);
    }
    double ex = p[6 * k], ey = p[6 * k + 1];
    if (ex == p[0] && ey == p[1])
        return;
    for (int i = 0; i < 4; i++) {
        s[2 * i] = ex + (p[0] - ex) * i / 3;
        s[2 * i + 1] = ey + (p[1] - ey) * i / 3;
    }
    segment_crossings(s, x, y, crossings, winding);
}

static bool on_vertex_height(const std::vector<SvgPath>& paths, double y) {
    for (const SvgPath& path : paths)
        for (int i = 0; i < path.npts; i += 3)
            if (path.pts[2 * i + 1] == y)
                return true;
    return false;
}

static bool outline_contains(const std::vector<SvgPath>& paths, const float b[4], uint8_t rule, float x, float y) {
    if (x < b[0] || x > b[2] || y < b[1] || y > b[3])
        return false;
    // A ray through a vertex would meet both segments there (at t = 1 and
    // t = 0) and count a single pass twice. Such a ray is moved down by a
    // hair, so that it crosses the outline where it passes through it and
    // crosses twice or not at all where the outline only touches it.
    double ray_y = y;
    for (int tries = 0; tries < 4 && on_vertex_height(paths, ray_y); tries++)
        ray_y += std::fmax(1e-4, std::fabs(ray_y) * 1e-7);
    int crossings = 0, winding = 0;
    for (const SvgPath& path : paths)
        path_crossings(path, x, ray_y, crossings, winding);
    return rule == SVG_FILL_EVENODD ? crossings % 2 == 1 : winding != 0;
}

static bool inside_clip(const SvgLayer& layer, float x, float y) {
    for (const SvgClipPart& part : layer.clip)
        if (outline_contains(part.paths, part.bounds, part.rule, x, y))
            return true;
    return false;
}

bool SVGShape::hit_test(float x, float y) const {
    if (!svg_paint_draws(m_shape->fill))
        return false;
    if (!outline_contains(m_shape->paths, m_shape->bounds, m_shape->fill_rule, x, y))
        return false;
    for (const SvgLayer* layer = m_shape->layer; layer; layer = layer->parent)
        if (layer->clipped && !inside_clip(*layer, x, y))
            return false;
    return true;
}

}  // namespace talvik
