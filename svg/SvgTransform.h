// 2D affine matrices [a b c d e f]: (x, y) -> (a*x + c*y + e, b*x + d*y + f).
#pragma once

#include <string>

namespace talvik {

struct SvgMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    static SvgMatrix translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static SvgMatrix scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    void apply(double x, double y, double& ox, double& oy) const {
        ox = a * x + c * y + e;
        oy = b * x + d * y + f;
    }
    double determinant() const { return a * d - b * c; }
};

// outer * inner: inner applies to the point first.
SvgMatrix svg_multiply(const SvgMatrix& outer, const SvgMatrix& inner);
// False when the matrix is singular (|det| tiny) or not finite.
bool svg_invert(const SvgMatrix& m, SvgMatrix& out);
bool svg_matrix_finite(const SvgMatrix& m);

// A transform list; the rightmost function applies to points first. False
// (out untouched) when any function has a wrong argument count or the list
// is malformed: the caller ignores the whole attribute.
bool svg_parse_transform(const std::string& text, SvgMatrix& out);

}  // namespace talvik
