// The parsed SVG document: what the renderer and the hit test read. All
// coordinates and lengths are final drawing pixels at 96 dpi.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace talvik {

enum SvgPaintKind : uint8_t {
    SVG_PAINT_NONE = 0,
    SVG_PAINT_COLOR = 1,
    SVG_PAINT_LINEAR_GRADIENT = 2,
    SVG_PAINT_RADIAL_GRADIENT = 3,
};

enum SvgSpread : uint8_t { SVG_SPREAD_PAD = 0, SVG_SPREAD_REFLECT = 1, SVG_SPREAD_REPEAT = 2 };

// Colours are 0xAABBGGRR with straight alpha.
constexpr uint32_t SVG_OPAQUE_BLACK = 0xFF000000u;

struct SvgGradientStop {
    uint32_t color;
    float offset;  // 0..1, never below the offset of the stop before
};

// In unit space a linear gradient runs from (0,0) at offset 0 to (0,1) at
// offset 1, a radial one from radius 0 to radius 1 around the origin.
// A radial gradient's focal point (fx, fy) is in unit space, inside the
// unit circle.
struct SvgGradient {
    float xform[6];  // drawing -> unit space: u = a*x + c*y + e, v = b*x + d*y + f
    uint8_t spread;
    float fx, fy;
    std::vector<SvgGradientStop> stops;
};

// The colour and the gradient have separate slots, so that a script can set
// a colour on a gradient paint and switch kinds back and forth.
struct SvgPaint {
    uint8_t kind = SVG_PAINT_NONE;
    uint32_t color = SVG_OPAQUE_BLACK;
    std::unique_ptr<SvgGradient> gradient;  // what the document gave, if anything
};

// A start point, then three points (two controls and an end) per cubic.
// Straight lines have their controls at one and two thirds; a closed path's
// closing segment is part of the list.
struct SvgPath {
    std::vector<float> pts;  // x,y pairs
    int npts = 0;
    bool closed = false;
};

// Whether a paint puts anything on the surface: a gradient kind on a paint
// that never had a gradient, or one without stops, draws nothing.
inline bool svg_paint_draws(const SvgPaint& paint) {
    if (paint.kind == SVG_PAINT_COLOR)
        return true;
    if (paint.kind != SVG_PAINT_LINEAR_GRADIENT && paint.kind != SVG_PAINT_RADIAL_GRADIENT)
        return false;
    return paint.gradient && !paint.gradient->stops.empty();
}

enum SvgFillRule : uint8_t { SVG_FILL_NONZERO = 0, SVG_FILL_EVENODD = 1 };
enum SvgLineCap : uint8_t { SVG_CAP_BUTT = 0, SVG_CAP_ROUND = 1, SVG_CAP_SQUARE = 2 };
enum SvgLineJoin : uint8_t { SVG_JOIN_MITER = 0, SVG_JOIN_ROUND = 1, SVG_JOIN_BEVEL = 2 };

// One area of a clip: outlines filled by their rule.
struct SvgClipPart {
    std::vector<SvgPath> paths;
    uint8_t rule = SVG_FILL_NONZERO;
    float bounds[4] = {0, 0, 0, 0};
    bool rectangle = false;  // the outline is its bounds: a viewport
};

// What a group (or a shape's own clip-path) does to the shapes inside it:
// they are drawn into a layer that is composited once with the opacity,
// limited to the union of the clip parts when there is a clip. Shapes of
// one layer follow each other in the shape list.
struct SvgLayer {
    size_t index = 0;  // in SvgDocument::layers
    const SvgLayer* parent = nullptr;
    float opacity = 1.0f;
    bool clipped = false;  // no parts then means nothing shows
    std::vector<SvgClipPart> clip;
};

constexpr size_t SVG_MAX_ID = 63;
constexpr size_t SVG_MAX_DASHES = 16;  // a longer dash array draws a solid line

struct SvgShape {
    char id[SVG_MAX_ID + 1] = {0};
    SvgPaint fill;
    SvgPaint stroke;
    float opacity = 1.0f;  // the element's own; fill and stroke are composited together
    float stroke_width = 1.0f;
    float bounds[4] = {0, 0, 0, 0};  // min x, min y, max x, max y of the outline
    std::vector<SvgPath> paths;
    uint8_t fill_rule = SVG_FILL_NONZERO;
    uint8_t line_cap = SVG_CAP_BUTT;
    bool crisp_edges = false;  // drawn without antialiasing
    uint8_t line_join = SVG_JOIN_MITER;
    float miter_limit = 4.0f;
    std::vector<float> dashes;  // in pixels, an even count, at most SVG_MAX_DASHES; empty for solid
    float dash_offset = 0.0f;
    // The pen: the stroke is drawn under this linear map (the element's
    // transform divided by its mean scale, which stroke_width and the dashes
    // already carry), so that a non-uniform scale or a skew shapes the line.
    float pen[4] = {1, 0, 0, 1};
    const SvgLayer* layer = nullptr;  // the innermost layer the shape is in
    SvgShape* next = nullptr;
};

struct SvgDocument {
    float width = 0;
    float height = 0;
    SvgShape* shapes = nullptr;  // back to front
    std::vector<std::unique_ptr<SvgLayer>> layers;
    bool svg_root = false;  // the text is SVG: its root is an <svg> element

    SvgDocument() = default;
    ~SvgDocument();
    SvgDocument(const SvgDocument&) = delete;
    SvgDocument& operator=(const SvgDocument&) = delete;
};

// Parses SVG text (need not be terminated). Returns null only when nothing
// can be built (out of memory); text that is not SVG gives a document
// without shapes. Never throws.
SvgDocument* svg_parse(const char* text, size_t size);

}  // namespace talvik
