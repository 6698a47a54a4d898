/*
 * Turns SVG transform lists into affine matrices and supplies the product, inverse and finiteness
 * test for them. The parser walks the text once: it matches a function name against a table, reads
 * its numbers, builds a matrix and multiplies that onto a running result. No state is kept between
 * calls, and the inverse and the parser write their output only on success.
 */
#include "svg/SvgTransform.h"

#include "svg/SvgNumber.h"

#include <cmath>
#include <cstring>

namespace talvik {

SvgMatrix svg_multiply(const SvgMatrix& m, const SvgMatrix& n) {
    SvgMatrix r;
    r.a = m.a * n.a + m.c * n.b;
    r.b = m.b * n.a + m.d * n.b;
    r.c = m.a * n.c + m.c * n.d;
    r.d = m.b * n.c + m.d * n.d;
    // The inner offset passes through the outer matrix before the outer offset is added: scale(2)
    // times translate(3, 0) gives e = 2*3 = 6.
    r.e = m.a * n.e + m.c * n.f + m.e;
    r.f = m.b * n.e + m.d * n.f + m.f;
    return r;
}

bool svg_matrix_finite(const SvgMatrix& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) && std::isfinite(m.e) &&
           std::isfinite(m.f);
}

bool svg_invert(const SvgMatrix& m, SvgMatrix& out) {
    double det = m.determinant();
    // The determinant can overflow although all six entries are finite, so it gets its own test. A
    // uniform scale of 1e-7 has determinant 1e-14 and is refused.
    if (!svg_matrix_finite(m) || !std::isfinite(det) || std::fabs(det) < 1e-12)
        return false;
    double inv = 1.0 / det;
    // Built in a local, so out may be the same object as m.
    SvgMatrix r;
    r.a = m.d * inv;
    r.b = -m.b * inv;
    r.c = -m.c * inv;
    r.d = m.a * inv;
    r.e = (m.c * m.f - m.d * m.e) * inv;
    r.f = (m.b * m.e - m.a * m.f) * inv;
    if (!svg_matrix_finite(r))
        return false;
    out = r;
    return true;
}

static double radians(double degrees) { return degrees * M_PI / 180.0; }

// One function's numbers between '(' and ')'; -1 when malformed or more than six.
static int parse_arguments(const char*& p, const char* end, double args[6]) {
    p = svg_skip_space(p, end);
    if (p >= end || *p != '(')
        return -1;
    p = svg_skip_space(p + 1, end);
    int n = 0;
    while (p < end && *p != ')') {
        // Tested before the read, so a seventh number is never written past args[5].
        if (n == 6)
            return -1;
        if (!svg_scan_number(p, end, args[n]))
            return -1;
        n++;
        p = svg_skip_comma_space(p, end);
    }
    if (p >= end)
        return -1;
    p++;
    return n;
}

bool svg_parse_transform(const std::string& text, SvgMatrix& out) {
    static const struct {
        const char* name;
        int min_args, max_args;
    } functions[] = {
        {"matrix", 6, 6}, {"translate", 1, 2}, {"scale", 1, 2}, {"rotate", 1, 3}, {"skewX", 1, 1}, {"skewY", 1, 1},
    };
    const char* p = text.data();
    const char* end = p + text.size();
    SvgMatrix result;
    p = svg_skip_space(p, end);
    while (p < end) {
        int which = -1;
        for (int i = 0; i < 6 && which < 0; i++) {
            size_t len = std::strlen(functions[i].name);
            // No name in the table is a prefix of another, so the first match is the only one.
            if ((size_t)(end - p) >= len && std::strncmp(p, functions[i].name, len) == 0) {
                which = i;
                p += len;
            }
        }
        if (which < 0)
            return false;
        double v[6];
        int n = parse_arguments(p, end, v);
        // The -1 for malformed arguments is below every minimum, so it fails here too.
        if (n < functions[which].min_args || n > functions[which].max_args)
            return false;
        SvgMatrix m;
        switch (which) {
        case 0: m = {v[0], v[1], v[2], v[3], v[4], v[5]}; break;
        case 1: m = SvgMatrix::translate(v[0], n == 2 ? v[1] : 0); break;
        case 2: m = SvgMatrix::scale(v[0], n == 2 ? v[1] : v[0]); break;
        case 3: {
            // The table's range of 1 to 3 lets two numbers through, but a centre needs both
            // coordinates.
            if (n == 2)
                return false;
            double r = radians(v[0]), cs = std::cos(r), sn = std::sin(r);
            m = {cs, sn, -sn, cs, 0, 0};
            // Moves the centre to the origin, rotates and moves back, so rotate(90, 10, 0) leaves
            // (10, 0) in place.
            if (n == 3)
                m = svg_multiply(SvgMatrix::translate(v[1], v[2]), svg_multiply(m, SvgMatrix::translate(-v[1], -v[2])));
            break;
        }
        case 4: m = {1, 0, std::tan(radians(v[0])), 1, 0, 0}; break;
        case 5: m = {1, std::tan(radians(v[0])), 0, 1, 0, 0}; break;
        }
        // With "translate(10) scale(2)", x = 1 becomes 2 and then 12.
        result = svg_multiply(result, m);
        p = svg_skip_comma_space(p, end);
    }
    if (!svg_matrix_finite(result))
        return false;
    out = result;
    return true;
}

}  // namespace talvik
