/*
 * Builds outlines made of cubics from path data or point lists. The parser reads one command with
 * its numbers at a time, resolves relative coordinates against the builder's current point and
 * calls the matching builder method; lines, quadratics and arcs end up in cubic_to, which appends
 * to the open subpath. A subpath opens on a move or on the first drawing after a close, and joins
 * the finished list when a move, a close or finish() ends it. finish() comes last, as it moves
 * that list out.
 */
#include "svg/SvgPathData.h"

#include "svg/SvgNumber.h"

#include <cctype>
#include <cmath>

namespace talvik {

// Lets drawing go on after a close without a move: the new subpath starts at the current point,
// which close() has set back to the old start.
void SvgPathBuilder::begin_if_needed() {
    if (m_open)
        return;
    m_current = SvgSubpath();
    m_current.pts = {m_x, m_y};
    m_start_x = m_x;
    m_start_y = m_y;
    m_open = true;
}

// Eight values are a start point plus one cubic, the shortest outline kept. In "M 1 1 M 2 2 L 3 3"
// the first point is dropped.
void SvgPathBuilder::end_subpath(bool closed) {
    if (!m_open)
        return;
    m_open = false;
    // A lone point has no outline.
    if (m_current.pts.size() < 8)
        return;
    m_current.closed = closed;
    m_done.push_back(std::move(m_current));
}

void SvgPathBuilder::move_to(double x, double y) {
    end_subpath(false);
    m_x = x;
    m_y = y;
    begin_if_needed();
}

void SvgPathBuilder::line_to(double x, double y) {
    begin_if_needed();
    double x0 = m_x, y0 = m_y;
    // Control points at the thirds keep the line evenly parametrised: from 0 to 3 they lie at 1
    // and 2.
    cubic_to(x0 + (x - x0) / 3, y0 + (y - y0) / 3, x0 + 2 * (x - x0) / 3, y0 + 2 * (y - y0) / 3, x, y);
}

void SvgPathBuilder::cubic_to(double x1, double y1, double x2, double y2, double x, double y) {
    begin_if_needed();
    m_current.pts.insert(m_current.pts.end(), {x1, y1, x2, y2, x, y});
    m_x = x;
    m_y = y;
}

void SvgPathBuilder::quad_to(double qx, double qy, double x, double y) {
    double x0 = m_x, y0 = m_y;
    // Each control point lies two thirds of the way from its end to q: a start of 0, q at 3 and an
    // end of 6 give 2 and 4.
    cubic_to(x0 + 2 * (qx - x0) / 3, y0 + 2 * (qy - y0) / 3, x + 2 * (qx - x) / 3, y + 2 * (qy - y) / 3, x, y);
}

// Does nothing when no subpath is open, so a repeated z adds no second outline.
void SvgPathBuilder::close() {
    if (!m_open)
        return;
    // "M x y z" is a zero-length subpath: its caps still draw.
    line_to(m_start_x, m_start_y);
    end_subpath(true);
    m_x = m_start_x;
    m_y = m_start_y;
}

std::vector<SvgSubpath> SvgPathBuilder::finish() {
    end_subpath(false);
    return std::move(m_done);
}

// Converts the end-point form of the arc to a centre, a start angle and a sweep, then draws it in
// pieces of about a quarter turn at most. The finite checks come before the first cubic_to, so a
// refused arc leaves the path as it was.
bool SvgPathBuilder::arc_to(double rx, double ry, double angle, bool large_arc, bool sweep, double x, double y) {
    double x1 = m_x, y1 = m_y;
    if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(angle) || !std::isfinite(x) || !std::isfinite(y))
        return false;
    if (x1 == x && y1 == y)
        return true;  // an arc to its own start is left out
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) {
        line_to(x, y);
        return true;
    }
    double phi = std::fmod(angle, 360.0) * M_PI / 180.0;
    double cs = std::cos(phi), sn = std::sin(phi);
    double dx2 = (x1 - x) / 2, dy2 = (y1 - y) / 2;
    double x1p = cs * dx2 + sn * dy2, y1p = -sn * dx2 + cs * dy2;
    // A lambda above 1 means the radii cannot span the chord; scaling by its root makes them just
    // fit. Radii of 1 over a chord of 4 give lambda 4 and radii 2.
    double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1) {
        double s = std::sqrt(lambda);
        rx *= s;
        ry *= s;
    }
    double rx2 = rx * rx, ry2 = ry * ry;
    double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
    double num = rx2 * ry2 - den;
    // After such scaling num can be zero or, from rounding, slightly negative; coef 0 then puts
    // the centre at the middle of the chord.
    double coef = den > 0 && num > 0 ? std::sqrt(num / den) : 0;
    // Two centres are possible for the same radii; comparing the flags picks the one that yields
    // the wanted arc.
    if (large_arc == sweep)
        coef = -coef;
    double cxp = coef * rx * y1p / ry, cyp = -coef * ry * x1p / rx;
    double cx = cs * cxp - sn * cyp + (x1 + x) / 2, cy = sn * cxp + cs * cyp + (y1 + y) / 2;
    double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
    double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
    double theta = std::atan2(uy, ux);
    // atan2 gives the shorter way round; a full turn is added or taken off when its sign disagrees
    // with sweep.
    double delta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
    if (!sweep && delta > 0)
        delta -= 2 * M_PI;
    if (sweep && delta < 0)
        delta += 2 * M_PI;
    if (!std::isfinite(theta) || !std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy))
        return false;
    // The 1e-9 stops rounding from cutting a half circle into three pieces instead of two.
    int n = (int)std::ceil(std::fabs(delta) / (M_PI / 2) - 1e-9);
    if (n < 1)
        n = 1;
    if (n > 4)
        n = 4;
    double step = delta / n;
    // Handle length relative to the tangent, about 0.552 for a quarter turn. It takes the sign of
    // step, so the handles also point the right way when the angle decreases.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    // The point and the derivative of the ellipse at parameter t.
    auto at = [&](double t, double& px, double& py, double& tx, double& ty) {
        double ct = std::cos(t), st = std::sin(t);
        px = cx + cs * rx * ct - sn * ry * st;
        py = cy + sn * rx * ct + cs * ry * st;
        tx = -cs * rx * st - sn * ry * ct;
        ty = -sn * rx * st + cs * ry * ct;
    };
    double px, py, tx, ty;
    at(theta, px, py, tx, ty);
    for (int i = 1; i <= n; i++) {
        double qx, qy, ux2, uy2;
        at(theta + step * i, qx, qy, ux2, uy2);
        // The given end replaces the computed one, so rounding leaves no gap and the next command
        // starts exactly there.
        if (i == n) {
            qx = x;
            qy = y;
        }
        cubic_to(px + k * tx, py + k * ty, qx - k * ux2, qy - k * uy2, qx, qy);
        // Index of the cubic just appended: with 8 values in pts, (8 - 2) / 6 - 1 = 0.
        if (i < n)
            m_current.inner.push_back((m_current.pts.size() - 2) / 6 - 1);
        px = qx;
        py = qy;
        tx = ux2;
        ty = uy2;
    }
    return true;
}

namespace {

// Holds pointers into the string it is given, which must outlive it.
class PathScanner {
public:
    PathScanner(const std::string& d) : m_p(d.data()), m_end(d.data() + d.size()) {}

    // The next command letter, if one comes before the next number.
    bool command(char& c) {
        m_p = svg_skip_space(m_p, m_end);
        if (m_p < m_end && std::isalpha((unsigned char)*m_p)) {
            c = *m_p++;
            return true;
        }
        return false;
    }
    bool at_end() {
        m_p = svg_skip_space(m_p, m_end);
        return m_p >= m_end;
    }
    bool number(double& v) {
        m_p = svg_skip_comma_space(m_p, m_end);
        return svg_scan_number(m_p, m_end, v);
    }
    // Takes a single character, so packed flags work: "0110" reads as 0, 1 and then the number 10.
    bool flag(bool& v) {
        m_p = svg_skip_comma_space(m_p, m_end);
        if (m_p < m_end && (*m_p == '0' || *m_p == '1')) {
            v = *m_p++ == '1';
            return true;
        }
        return false;
    }
    // Whether more numbers follow (an implicit repeat of the command).
    bool number_follows() {
        const char* q = svg_skip_comma_space(m_p, m_end);
        return q < m_end && (std::isdigit((unsigned char)*q) || *q == '-' || *q == '+' || *q == '.');
    }

private:
    const char* m_p;
    const char* m_end;
};

int argument_count(char c) {
    switch (c | 0x20) {
    case 'm':
    case 'l':
    case 't': return 2;
    case 'h':
    case 'v': return 1;
    case 'c': return 6;
    case 's':
    case 'q': return 4;
    case 'a': return 7;
    case 'z': return 0;
    }
    return -1;
}

}  // namespace

std::vector<SvgSubpath> svg_parse_path_data(const std::string& d) {
    SvgPathBuilder path;
    PathScanner scan(d);
    char cmd = 0;
    char prev = 0;                  // the previous command, upper case
    double ctrl_x = 0, ctrl_y = 0;  // its last control point, for S and T
    bool first = true;
    while (!scan.at_end()) {
        char c;
        // Without a letter the last command repeats, if it takes arguments. z takes none, and
        // repeating it would loop without using up input.
        if (scan.command(c)) {
            if (argument_count(c) < 0)
                break;
            cmd = c;
        } else if (cmd == 0 || argument_count(cmd) == 0) {
            break;  // numbers without a command
        }
        if (first && (cmd | 0x20) != 'm')
            break;
        first = false;
        bool rel = cmd >= 'a';
        char up = (char)(cmd & ~0x20);
        double v[7];
        bool ok = true;
        if (up == 'A') {
            bool large = false, sweep = false;
            ok = scan.number(v[0]) && scan.number(v[1]) && scan.number(v[2]) && scan.flag(large) && scan.flag(sweep) &&
                 scan.number(v[5]) && scan.number(v[6]);
            if (!ok)
                break;
            double x = v[5] + (rel ? path.x() : 0), y = v[6] + (rel ? path.y() : 0);
            if (!path.arc_to(v[0], v[1], v[2], large, sweep, x, y))
                break;
            ctrl_x = path.x();
            ctrl_y = path.y();
            prev = up;
            continue;
        }
        int n = argument_count(cmd);
        // The arguments are read before the builder is called, so a command cut short adds
        // nothing.
        for (int i = 0; i < n && ok; i++)
            ok = scan.number(v[i]);
        if (!ok)
            break;
        double ox = rel ? path.x() : 0, oy = rel ? path.y() : 0;
        double cx = path.x(), cy = path.y();
        switch (up) {
        case 'M':
            path.move_to(v[0] + ox, v[1] + oy);
            // Further pairs after a move are lines, so "M 0 0 5 5" draws one.
            cmd = rel ? 'l' : 'L';
            break;
        case 'L': path.line_to(v[0] + ox, v[1] + oy); break;
        case 'H': path.line_to(v[0] + ox, cy); break;
        case 'V': path.line_to(cx, v[0] + oy); break;
        case 'C':
            path.cubic_to(v[0] + ox, v[1] + oy, v[2] + ox, v[3] + oy, v[4] + ox, v[5] + oy);
            ctrl_x = v[2] + ox;
            ctrl_y = v[3] + oy;
            break;
        case 'S': {
            double x1 = cx, y1 = cy;
            // The stored control point is mirrored only after another cubic command; otherwise the
            // current point serves as the first control point.
            if (prev == 'C' || prev == 'S') {
                x1 = 2 * cx - ctrl_x;
                y1 = 2 * cy - ctrl_y;
            }
            path.cubic_to(x1, y1, v[0] + ox, v[1] + oy, v[2] + ox, v[3] + oy);
            ctrl_x = v[0] + ox;
            ctrl_y = v[1] + oy;
            break;
        }
        case 'Q':
            path.quad_to(v[0] + ox, v[1] + oy, v[2] + ox, v[3] + oy);
            ctrl_x = v[0] + ox;
            ctrl_y = v[1] + oy;
            break;
        case 'T': {
            double qx = cx, qy = cy;
            // After "Q 5 10 10 0" a T mirrors the control point to (15, -10) and stores it, so a
            // chain of T commands keeps mirroring.
            if (prev == 'Q' || prev == 'T') {
                qx = 2 * cx - ctrl_x;
                qy = 2 * cy - ctrl_y;
            }
            path.quad_to(qx, qy, v[0] + ox, v[1] + oy);
            ctrl_x = qx;
            ctrl_y = qy;
            break;
        }
        case 'Z': path.close(); break;
        }
        prev = up;
        if (up == 'M')
            prev = 'M';
        if (up == 'Z' && scan.number_follows())
            break;
    }
    return path.finish();
}

// A trailing x without its y is ignored. A single point yields nothing when open, but a
// zero-length outline when closed.
std::vector<SvgSubpath> svg_parse_points(const std::string& points, bool closed) {
    SvgPathBuilder path;
    const char* p = points.data();
    const char* end = p + points.size();
    bool first = true;
    for (;;) {
        double x, y;
        p = svg_skip_comma_space(p, end);
        if (!svg_scan_number(p, end, x))
            break;
        p = svg_skip_comma_space(p, end);
        if (!svg_scan_number(p, end, y))
            break;
        if (first)
            path.move_to(x, y);
        else
            path.line_to(x, y);
        first = false;
    }
    if (closed)
        path.close();
    return path.finish();
}

}  // namespace talvik
