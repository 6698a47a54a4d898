/*
 * Computes bounds, the viewBox fit and the move into drawing space for cubic outlines held as flat
 * x,y lists. Neighbouring segments share a point, so loops over segments step six values and read
 * eight. add_cubic_bounds only widens a box: path_bounds seeds its own, while place_paths relies
 * on its caller to have seeded b. view_box_transform divides by the viewBox sizes, which
 * parse_view_box has to have found positive.
 */
#include "svg/SvgGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "svg/SvgNumber.h"

namespace talvik::svg_build {

void add_cubic_bounds(const double* p, double b[4]) {
    for (int axis = 0; axis < 2; axis++) {
        double p0 = p[axis], p1 = p[2 + axis], p2 = p[4 + axis], p3 = p[6 + axis];
        double lo = std::min(p0, p3), hi = std::max(p0, p3);
        // The curve stays within the hull of its four points, so with both controls between the
        // ends no root is needed.
        if (p1 < lo || p1 > hi || p2 < lo || p2 > hi) {
            // Roots of the derivative a t^2 + b t + c.
            double a = -p0 + 3 * p1 - 3 * p2 + p3, bb = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
            double roots[2];
            int n = 0;
            // Near-zero a leaves a linear equation. With 0, 4, 4, 0 on one axis, a is 0, bb is -8
            // and c is 4, so t is 0.5 and the value there, 3, becomes the upper bound.
            if (std::fabs(a) < 1e-12) {
                if (std::fabs(bb) > 1e-12)
                    roots[n++] = -c / bb;
            } else {
                double disc = bb * bb - 4 * a * c;
                if (disc >= 0) {
                    double sq = std::sqrt(disc);
                    roots[n++] = (-bb + sq) / (2 * a);
                    roots[n++] = (-bb - sq) / (2 * a);
                }
            }
            for (int i = 0; i < n; i++) {
                double t = roots[i];
                if (t > 0 && t < 1) {
                    double u = 1 - t;
                    double v = u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
        }
        b[axis] = std::min(b[axis], lo);
        b[axis + 2] = std::max(b[axis + 2], hi);
    }
}

// An outline too short for a whole cubic adds nothing; if none holds one, b is left as inverted
// infinities and the result is false.
bool path_bounds(const std::vector<SvgSubpath>& paths, double b[4]) {
    b[0] = b[1] = INFINITY;
    b[2] = b[3] = -INFINITY;
    bool any = false;
    for (const SvgSubpath& sp : paths)
        for (size_t i = 0; i + 7 < sp.pts.size(); i += 6) {
            add_cubic_bounds(&sp.pts[i], b);
            any = true;
        }
    return any;
}

SvgMatrix view_box_transform(const double vb[4], const std::string* par, double width, double height) {
    // Default xMidYMid meet.
    double ax = 0.5, ay = 0.5;
    bool none = false, slice = false;
    if (par) {
        const char* p = par->c_str();
        const char* end = p + par->size();
        p = svg_skip_space(p, end);
        if (std::strncmp(p, "defer", 5) == 0)
            p = svg_skip_space(p + 5, end);
        std::string rest(p, end);
        std::string align = rest.substr(0, rest.find_first_of(" \t\r\n"));
        if (align == "none") {
            none = true;
        } else if (align.size() == 8 && align[0] == 'x' && align[4] == 'Y') {
            std::string x = align.substr(1, 3), y = align.substr(5, 3);
            // An unknown word leaves that axis at its centred default.
            auto k = [](const std::string& s, double& out) {
                if (s == "Min")
                    out = 0;
                else if (s == "Mid")
                    out = 0.5;
                else if (s == "Max")
                    out = 1;
            };
            k(x, ax);
            k(y, ay);
        }
        slice = rest.find("slice") != std::string::npos;
    }
    double sx = width / vb[2], sy = height / vb[3];
    if (!none)
        sx = sy = slice ? std::max(sx, sy) : std::min(sx, sy);
    double tx = -vb[0] * sx, ty = -vb[1] * sy;
    // A 100 x 50 viewBox at the origin in 200 x 200 gives scales 2 and 4. Meet takes 2, leaving
    // 100 spare in y, and Mid makes ty 50; slice takes 4, and the negative spare in x makes tx
    // -100.
    if (!none) {
        tx += (width - vb[2] * sx) * ax;
        ty += (height - vb[3] * sy) * ay;
    }
    return {sx, 0, 0, sy, tx, ty};
}

// Text after the fourth number fails the parse, and vb may be partly overwritten when the result
// is false.
bool parse_view_box(const std::string* text, double vb[4]) {
    if (!text)
        return false;
    const char* p = text->data();
    const char* end = p + text->size();
    for (int i = 0; i < 4; i++) {
        p = svg_skip_comma_space(p, end);
        if (!svg_scan_number(p, end, vb[i]) || !std::isfinite(vb[i]))
            return false;
    }
    return svg_skip_space(p, end) == end && vb[2] > 0 && vb[3] > 0;
}

// Overwrites the points of in with drawing coordinates, so the caller can't reuse them as
// user-space outlines.
void place_paths(std::vector<SvgSubpath>& in, const SvgMatrix& m, std::vector<SvgPath>& out, double b[4]) {
    for (SvgSubpath& sp : in) {
        bool ok = true;
        for (size_t i = 0; i + 1 < sp.pts.size(); i += 2) {
            double x, y;
            m.apply(sp.pts[i], sp.pts[i + 1], x, y);
            // The negated comparison also rejects NaN, which fails every <=. The outline is then
            // dropped before it can touch b.
            if (!(std::fabs(x) <= MAX_COORDINATE) || !(std::fabs(y) <= MAX_COORDINATE))
                ok = false;
            sp.pts[i] = x;
            sp.pts[i + 1] = y;
        }
        if (!ok)
            continue;
        for (size_t i = 0; i + 7 < sp.pts.size(); i += 6)
            add_cubic_bounds(&sp.pts[i], b);
        SvgPath path;
        path.pts.assign(sp.pts.begin(), sp.pts.end());
        path.npts = (int)sp.pts.size() / 2;
        path.closed = sp.closed;
        out.push_back(std::move(path));
    }
}

}  // namespace talvik::svg_build
