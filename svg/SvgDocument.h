// The parsed SVG document: what the renderer and the hit test read. All
// coordinates and lengths are final drawing pixels at 96 dpi.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
struct SvgGradient {
    float xform[6];  // drawing -> unit space: u = a*x + c*y + e, v = b*x + d*y + f
    uint8_t spread;
    float fx, fy;  // focal point in unit space; the renderer ignores it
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

constexpr size_t SVG_MAX_ID = 63;

struct SvgShape {
    char id[SVG_MAX_ID + 1] = {0};
    SvgPaint fill;
    SvgPaint stroke;
    float opacity = 1.0f;
    float stroke_width = 1.0f;
    float bounds[4] = {0, 0, 0, 0};  // min x, min y, max x, max y of the outline
    std::vector<SvgPath> paths;
    SvgShape* next = nullptr;
};

struct SvgDocument {
    float width = 0;
    float height = 0;
    SvgShape* shapes = nullptr;  // back to front

    SvgDocument() = default;
    ~SvgDocument();
    SvgDocument(const SvgDocument&) = delete;
    SvgDocument& operator=(const SvgDocument&) = delete;
};

// Parses SVG text (need not be terminated). Returns null only when nothing
// can be built; text that is not SVG gives a document without shapes.
SvgDocument* svg_parse(const char* text, size_t size);
