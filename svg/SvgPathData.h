// Outlines in user space, built from path data or basic shapes, every
// segment a cubic.
#pragma once

#include <string>
#include <vector>

namespace talvik {

struct SvgSubpath {
    std::vector<double> pts;  // start point, then three points per cubic
    bool closed = false;
    // The cubics that end inside one command (an arc drawn as several):
    // their ends are no vertices for markers.
    std::vector<size_t> inner;
};

class SvgPathBuilder {
public:
    void move_to(double x, double y);
    void line_to(double x, double y);
    void cubic_to(double x1, double y1, double x2, double y2, double x, double y);
    void quad_to(double qx, double qy, double x, double y);
    // An elliptical arc from the current point; false when its numbers are
    // not finite (nothing is added).
    bool arc_to(double rx, double ry, double angle, bool large_arc, bool sweep, double x, double y);
    // Appends the closing segment (even a zero-length one, also after a
    // lone move).
    void close();
    // Ends the open subpath and hands over what was built.
    std::vector<SvgSubpath> finish();

    double x() const { return m_x; }
    double y() const { return m_y; }

private:
    void begin_if_needed();
    void end_subpath(bool closed);

    std::vector<SvgSubpath> m_done;
    SvgSubpath m_current;
    bool m_open = false;
    double m_x = 0, m_y = 0;              // current point
    double m_start_x = 0, m_start_y = 0;  // start of the current subpath
};

// Path data; parsing stops at the first error and keeps what came before.
std::vector<SvgSubpath> svg_parse_path_data(const std::string& d);
// The points attribute of polyline and polygon, up to the first bad pair.
std::vector<SvgSubpath> svg_parse_points(const std::string& points, bool closed);

}  // namespace talvik
