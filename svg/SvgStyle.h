// The style of one SVG element: the presentation properties it inherits
// and sets, read from attributes and style declarations.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "svg/SvgDocument.h"
#include "svg/SvgTransform.h"

namespace talvik::svg_build {

enum PaintSpecKind { SPEC_NONE, SPEC_COLOR, SPEC_URL, SPEC_CURRENT_COLOR };

struct PaintSpec {
    PaintSpecKind kind = SPEC_NONE;
    uint32_t color = SVG_OPAQUE_BLACK;
    std::string url;
    PaintSpecKind fallback = SPEC_NONE;  // used when the url names no gradient
    uint32_t fallback_color = SVG_OPAQUE_BLACK;
};

struct Viewport {
    double w = 100, h = 100;
    double diagonal() const { return std::sqrt((w * w + h * h) / 2); }
};

struct Style {
    // Inherited.
    PaintSpec fill{SPEC_COLOR, SVG_OPAQUE_BLACK, {}, SPEC_NONE, SVG_OPAQUE_BLACK};
    PaintSpec stroke;
    double fill_opacity = 1, stroke_opacity = 1;
    double stroke_width = 1;
    uint32_t color = SVG_OPAQUE_BLACK;
    double font_size = 16;
    bool visible = true;
    uint8_t fill_rule = SVG_FILL_NONZERO;
    uint8_t clip_rule = SVG_FILL_NONZERO;
    uint8_t line_cap = SVG_CAP_BUTT;
    bool crisp_edges = false;
    uint8_t line_join = SVG_JOIN_MITER;
    double miter_limit = 4;
    std::vector<double> dashes;  // user units, an even count; empty for solid
    double dash_offset = 0;
    std::string markers[3];  // the ids that marker-start, -mid and -end name
    // Not inherited.
    double opacity = 1;
    bool display_none = false;
    std::string clip_path;  // the id that clip-path names
    bool overflow_visible = false;
    uint32_t stop_color = SVG_OPAQUE_BLACK;
    bool stop_current_color = false;
    double stop_opacity = 1;
    bool has_transform = false;
    SvgMatrix transform;

    void reset_uninherited() {
        opacity = 1;
        display_none = false;
        clip_path.clear();
        overflow_visible = false;
        stop_color = SVG_OPAQUE_BLACK;
        stop_current_color = false;
        stop_opacity = 1;
        has_transform = false;
        transform = SvgMatrix();
    }
};

enum Property {
    PROP_FILL,
    PROP_STROKE,
    PROP_FILL_OPACITY,
    PROP_STROKE_OPACITY,
    PROP_OPACITY,
    PROP_STOP_OPACITY,
    PROP_STROKE_WIDTH,
    PROP_DISPLAY,
    PROP_VISIBILITY,
    PROP_COLOR,
    PROP_STOP_COLOR,
    PROP_FONT_SIZE,
    PROP_TRANSFORM,
    PROP_FILL_RULE,
    PROP_CLIP_RULE,
    PROP_LINECAP,
    PROP_LINEJOIN,
    PROP_MITERLIMIT,
    PROP_DASHARRAY,
    PROP_DASHOFFSET,
    PROP_CLIP_PATH,
    PROP_OVERFLOW,
    PROP_SHAPE_RENDERING,
    PROP_MARKER_START,
    PROP_MARKER_MID,
    PROP_MARKER_END,
    PROP_MARKER,  // all three
    PROP_UNKNOWN,
};

Property property_id(const std::string& name);
// Sets one property from a declaration; false (style untouched) when the
// value is not valid for it, so that a lower-priority declaration stays.
bool apply_property(Style& s, const Style& parent, Property property, const std::string& raw, const Viewport& vp);
// A number or a percentage, clamped to 0..1.
bool parse_unit_interval(const std::string& v, double& out);
// The text without the white space around it.
std::string trimmed(const std::string& v);

}  // namespace talvik::svg_build
