// The document model our parser builds from small documents.
#include "svg/SvgDocument.h"
#include "svg/SvgStyle.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace talvik;

namespace {

std::unique_ptr<SvgDocument> parse(const std::string& text) {
    return std::unique_ptr<SvgDocument>(svg_parse(text.data(), text.size()));
}

std::string svg(const std::string& body, const std::string& root_attributes = "") {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " + root_attributes +
           ">" + body + "</svg>";
}

std::vector<const SvgShape*> shapes(const SvgDocument& doc) {
    std::vector<const SvgShape*> out;
    for (const SvgShape* s = doc.shapes; s; s = s->next)
        out.push_back(s);
    return out;
}

// Where a gradient's unit space puts a drawing point.
void to_unit(const SvgGradient& g, double x, double y, double& u, double& v) {
    u = g.xform[0] * x + g.xform[2] * y + g.xform[4];
    v = g.xform[1] * x + g.xform[3] * y + g.xform[5];
}

TEST(SvgModel, IdsAreOwnOrNearestEnclosing) {
    auto doc =
        parse(svg("<g id='outer'><rect width='1' height='1'/><g><rect id='own' width='1' height='1'/>"
                  "<circle r='1'/></g></g><rect width='1' height='1'/>"
                  "<rect id='" +
                  std::string(80, 'x') + "' width='1' height='1'/>"));
    auto s = shapes(*doc);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_STREQ(s[0]->id, "outer");
    EXPECT_STREQ(s[1]->id, "own");
    EXPECT_STREQ(s[2]->id, "outer");
    EXPECT_STREQ(s[3]->id, "");
    EXPECT_EQ(std::string(s[4]->id), std::string(63, 'x'));
}

TEST(SvgModel, PaintsAndOpacities) {
    struct Case {
        const char* attributes;
        uint8_t fill_kind;
        uint32_t fill_color;
        uint8_t stroke_kind;
        uint32_t stroke_color;
        float opacity;
    };
    const Case cases[] = {
        {"", SVG_PAINT_COLOR, 0xFF000000, SVG_PAINT_NONE, 0xFF000000, 1},
        {"fill='none' stroke='red'", SVG_PAINT_NONE, 0xFF000000, SVG_PAINT_COLOR, 0xFF0000FF, 1},
        {"fill='#0f0' fill-opacity='0.5'", SVG_PAINT_COLOR, 0x8000FF00, SVG_PAINT_NONE, 0xFF000000, 1},
        {"fill='rgb(0,0,255)' opacity='0.25'", SVG_PAINT_COLOR, 0xFFFF0000, SVG_PAINT_NONE, 0xFF000000, 0.25f},
        {"fill='rgba(255,0,0,0.5)' stroke='lime' stroke-opacity='0'", SVG_PAINT_COLOR, 0x800000FF, SVG_PAINT_COLOR,
         0x0000FF00, 1},
        {"style='fill:cornflowerblue' fill='red'", SVG_PAINT_COLOR, 0xFFED9564, SVG_PAINT_NONE, 0xFF000000, 1},
        {"color='teal' fill='currentColor'", SVG_PAINT_COLOR, 0xFF808000, SVG_PAINT_NONE, 0xFF000000, 1},
        {"fill='notacolor'", SVG_PAINT_COLOR, 0xFF000000, SVG_PAINT_NONE, 0xFF000000, 1},
        {"fill='url(#missing) green'", SVG_PAINT_COLOR, 0xFF008000, SVG_PAINT_NONE, 0xFF000000, 1},
        {"fill='url(#missing)'", SVG_PAINT_NONE, 0xFF000000, SVG_PAINT_NONE, 0xFF000000, 1},
        {"display='none'", SVG_PAINT_COLOR, 0xFF000000, SVG_PAINT_NONE, 0xFF000000, 0},
        {"visibility='hidden'", SVG_PAINT_COLOR, 0xFF000000, SVG_PAINT_NONE, 0xFF000000, 0},
    };
    for (const Case& c : cases) {
        auto doc = parse(svg(std::string("<rect width='10' height='10' ") + c.attributes + "/>"));
        auto s = shapes(*doc);
        ASSERT_EQ(s.size(), 1u) << c.attributes;
        EXPECT_EQ(s[0]->fill.kind, c.fill_kind) << c.attributes;
        EXPECT_EQ(s[0]->fill.color, c.fill_color) << c.attributes;
        EXPECT_EQ(s[0]->stroke.kind, c.stroke_kind) << c.attributes;
        EXPECT_EQ(s[0]->stroke.color, c.stroke_color) << c.attributes;
        EXPECT_FLOAT_EQ(s[0]->opacity, c.opacity) << c.attributes;
    }
}

TEST(SvgModel, GroupOpacityIsALayerAndShapesKeepTheirOwn) {
    auto doc =
        parse(svg("<g opacity='0.5'><g opacity='0.5'><rect width='1' height='1' opacity='0.8'/></g>"
                  "<rect width='1' height='1'/></g><g display='none'><rect width='1' height='1'/></g>"
                  "<g opacity='1'><rect width='1' height='1'/></g>",
                  "width='10' height='10'"));
    auto s = shapes(*doc);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_FLOAT_EQ(s[0]->opacity, 0.8f);
    EXPECT_FLOAT_EQ(s[1]->opacity, 1.0f);
    EXPECT_FLOAT_EQ(s[2]->opacity, 0.0f);  // hidden, but still there to be found
    ASSERT_TRUE(s[0]->layer && s[0]->layer->parent && s[1]->layer);
    EXPECT_FLOAT_EQ(s[0]->layer->opacity, 0.5f);
    EXPECT_FLOAT_EQ(s[0]->layer->parent->opacity, 0.5f);
    EXPECT_EQ(s[1]->layer, s[0]->layer->parent);
    EXPECT_FALSE(s[0]->layer->clipped);
    // An opaque group needs no layer; the document's own viewport clip is the only one.
    ASSERT_TRUE(s[3]->layer);
    EXPECT_TRUE(s[3]->layer->clipped);
    EXPECT_EQ(s[3]->layer->parent, nullptr);
    EXPECT_EQ(s[1]->layer->parent, s[3]->layer);
}

TEST(SvgModel, StrokeWidthFollowsTheTransform) {
    struct Case {
        const char* transform;
        float width;
    };
    // The scale is the mean of the lengths of the matrix rows (a, c) and (b, d).
    const Case cases[] = {
        {"", 3}, {"scale(2)", 6}, {"rotate(30)", 3}, {"scale(1,3)", 6}, {"rotate(30) scale(1,3)", 6.5669f},
    };
    for (const Case& c : cases) {
        auto doc =
            parse(svg(std::string("<line x2='10' stroke='red' stroke-width='3' transform='") + c.transform + "'/>"));
        auto s = shapes(*doc);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_NEAR(s[0]->stroke_width, c.width, 1e-3) << c.transform;
    }
    // The viewBox scale applies too.
    auto doc = parse(svg("<rect width='10' height='10' stroke='red' stroke-width='2'/>",
                         "width='200' height='200' viewBox='0 0 100 100'"));
    EXPECT_FLOAT_EQ(shapes(*doc)[0]->stroke_width, 4);
}

TEST(SvgModel, LinesAreCubicsWithThirdsAndClosedPathsStoreTheClosingSegment) {
    auto doc = parse(svg("<path d='M0 0 L30 0'/><path d='M0 0 h30 v30 z'/><rect x='1' y='2' width='3' height='4'/>"));
    auto s = shapes(*doc);
    ASSERT_EQ(s.size(), 3u);
    const SvgPath& line = s[0]->paths.at(0);
    EXPECT_EQ(line.npts, 4);
    EXPECT_FALSE(line.closed);
    EXPECT_EQ(line.pts, (std::vector<float>{0, 0, 10, 0, 20, 0, 30, 0}));
    const SvgPath& tri = s[1]->paths.at(0);
    EXPECT_TRUE(tri.closed);
    ASSERT_EQ(tri.npts, 10);
    EXPECT_EQ(tri.pts[18], 0);
    EXPECT_EQ(tri.pts[19], 0);
    EXPECT_FLOAT_EQ(tri.pts[14], 20);  // the closing segment's controls at thirds
    EXPECT_FLOAT_EQ(tri.pts[15], 20);
    EXPECT_EQ(s[2]->paths.at(0).npts, 13);
    EXPECT_EQ(s[2]->bounds[0], 1);
    EXPECT_EQ(s[2]->bounds[3], 6);
}

TEST(SvgModel, ArcsBecomeCubicsOnTheEllipse) {
    auto doc = parse(svg("<path d='M0 0 A10 10 0 0 1 20 0'/>"));
    auto s = shapes(*doc);
    ASSERT_EQ(s.size(), 1u);
    const SvgPath& p = s[0]->paths.at(0);
    ASSERT_EQ(p.npts, 7);  // a half circle takes two quarter cubics
    for (int i = 0; i < p.npts; i += 3)
        EXPECT_NEAR(std::hypot(p.pts[2 * i] - 10, p.pts[2 * i + 1]), 10, 1e-4) << i;
    EXPECT_FLOAT_EQ(p.pts[12], 20);
    // Sweep 1 goes through the top (y grows downwards); the bounds are tight.
    EXPECT_NEAR(s[0]->bounds[1], -10, 1e-3);
    EXPECT_NEAR(s[0]->bounds[3], 0, 1e-6);
}

TEST(SvgModel, PathErrorsKeepWhatCameBefore) {
    struct Case {
        const char* d;
        int paths;
    };
    const Case cases[] = {
        {"L10 10 M0 0 L5 5", 0},         // drawing before the first moveto: nothing
        {"M0 0 L10 0 L10 10 X 5 5", 1},  // an unknown command ends the data
        {"M0 0 L10 0 M20 0 L30 0", 2},
        {"M0 0 A0 5 0 0 1 10 0", 1},    // a zero radius draws a line
        {"M0 0 A10 10 0 2 1 10 0", 0},  // a flag other than 0 or 1 is an error
        {"M0 0 L1e400 0 L5 5", 0},      // infinite points never reach the model
        {"M0 0 Z", 1},                  // a zero-length subpath, whose caps draw
    };
    for (const Case& c : cases) {
        auto doc = parse(svg(std::string("<path d='") + c.d + "'/>"));
        size_t n = doc->shapes ? doc->shapes->paths.size() : 0;
        EXPECT_EQ(n, (size_t)c.paths) << c.d;
    }
}

TEST(SvgModel, GradientUnitsAndTransforms) {
    auto doc =
        parse(svg("<defs>"
                  "<linearGradient id='box'><stop offset='0' stop-color='red'/>"
                  "<stop offset='1' stop-color='blue'/></linearGradient>"
                  "<linearGradient id='user' gradientUnits='userSpaceOnUse' x1='10' x2='110'"
                  " xlink:href='#box'/>"
                  "<linearGradient id='turned' gradientTransform='rotate(90 0.5 0.5)' xlink:href='#box'/>"
                  "<radialGradient id='round' spreadMethod='reflect' xlink:href='#box'/>"
                  "</defs>"
                  "<rect width='100' height='50' fill='url(#box)'/>"
                  "<rect width='100' height='50' fill='url(#user)' fill-opacity='0.5'/>"
                  "<rect width='100' height='50' fill='url(#turned)'/>"
                  "<rect x='20' width='100' height='50' fill='url(#round)'/>"));
    auto s = shapes(*doc);
    ASSERT_EQ(s.size(), 4u);
    struct Probe {
        int shape;
        double x, y, v;
    };
    // The linear parameter is the second unit coordinate.
    const Probe probes[] = {
        {0, 0, 25, 0},   {0, 100, 25, 1}, {0, 50, 0, 0.5}, {1, 10, 0, 0},   {1, 60, 40, 0.5},
        {1, 110, 10, 1}, {2, 30, 0, 0},   {2, 30, 50, 1},  {2, 0, 25, 0.5},
    };
    for (const Probe& p : probes) {
        const SvgPaint& fill = s[p.shape]->fill;
        ASSERT_EQ(fill.kind, SVG_PAINT_LINEAR_GRADIENT);
        double u, v;
        to_unit(*fill.gradient, p.x, p.y, u, v);
        EXPECT_NEAR(v, p.v, 1e-5) << p.shape << " at " << p.x << "," << p.y;
    }
    // Stops come through xlink:href; fill-opacity scales their alpha.
    ASSERT_EQ(s[1]->fill.gradient->stops.size(), 2u);
    EXPECT_EQ(s[1]->fill.gradient->stops[0].color, 0x800000FFu);
    EXPECT_EQ(s[1]->fill.gradient->stops[1].color, 0x80FF0000u);
    // A bounding-box radial gradient is an ellipse over the box.
    const SvgGradient& r = *s[3]->fill.gradient;
    EXPECT_EQ(s[3]->fill.kind, SVG_PAINT_RADIAL_GRADIENT);
    EXPECT_EQ(r.spread, SVG_SPREAD_REFLECT);
    double u, v;
    to_unit(r, 70, 25, u, v);
    EXPECT_NEAR(std::hypot(u, v), 0, 1e-5);
    to_unit(r, 120, 25, u, v);
    EXPECT_NEAR(std::hypot(u, v), 1, 1e-5);
    to_unit(r, 70, 50, u, v);
    EXPECT_NEAR(std::hypot(u, v), 1, 1e-5);
}

TEST(SvgModel, StopOffsetsNeverGoBack) {
    auto doc =
        parse(svg("<linearGradient id='g'><stop offset='0.6' stop-color='red'/><stop offset='0.2'/>"
                  "<stop offset='150%' stop-color='lime' stop-opacity='0.5'/></linearGradient>"
                  "<rect width='10' height='10' fill='url(#g)'/>"));
    const auto& stops = doc->shapes->fill.gradient->stops;
    ASSERT_EQ(stops.size(), 3u);
    EXPECT_FLOAT_EQ(stops[0].offset, 0.6f);
    EXPECT_FLOAT_EQ(stops[1].offset, 0.6f);
    EXPECT_FLOAT_EQ(stops[2].offset, 1.0f);
    EXPECT_EQ(stops[2].color, 0x8000FF00u);
}

TEST(SvgModel, UseAddsCopiesOfShapesAndGroups) {
    auto doc =
        parse(svg("<defs><rect id='r' width='10' height='10'/>"
                  "<g id='pair' fill='blue'><rect width='1' height='1'/><circle cx='5' r='1'/></g></defs>"
                  "<use xlink:href='#r' x='20'/><use href='#r' x='40' fill='red'/>"
                  "<use xlink:href='#pair' transform='translate(0,100)'/>"
                  "<use id='loop' xlink:href='#loop'/>"));
    auto s = shapes(*doc);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_FLOAT_EQ(s[0]->bounds[0], 20);
    EXPECT_FLOAT_EQ(s[1]->bounds[0], 40);
    EXPECT_EQ(s[1]->fill.color, 0xFF0000FFu);  // inherited from the use
    EXPECT_FLOAT_EQ(s[2]->bounds[1], 100);
    EXPECT_EQ(s[2]->fill.color, 0xFFFF0000u);
}

// A copy made by <use> reports the use's id, or the id nearest around the
// use, never the id of what it copies: board cells made of one template
// are told apart by their uses.
TEST(SvgModel, CopiesTakeTheIdOfTheirUse) {
    auto doc =
        parse(svg("<defs><g id='cell'><rect id='bg' width='1' height='1'/><circle id='dot' r='1'/></g>"
                  "<rect id='tile' width='1' height='1'/></defs>"
                  "<use id='cell-a' xlink:href='#cell'/><use id='cell-b' xlink:href='#cell'/>"
                  "<g id='cell-c'><use xlink:href='#cell'/></g><use xlink:href='#tile'/>"
                  "<g id='outer'><use id='inner' href='#tile'/></g>"));
    auto s = shapes(*doc);
    ASSERT_EQ(s.size(), 8u);
    const char* ids[] = {"cell-a", "cell-a", "cell-b", "cell-b", "cell-c", "cell-c", "", "inner"};
    for (size_t i = 0; i < s.size(); i++)
        EXPECT_STREQ(s[i]->id, ids[i]) << i;
}

// An icon sprite: <use x y width height> fits the symbol's viewBox into
// that viewport by its preserveAspectRatio, and clips to it.
TEST(SvgModel, UseOfASymbolFitsItsViewBox) {
    struct Case {
        const char* use;
        const char* aspect;
        float bounds[4];
    };
    // The symbol draws its whole 10x10 viewBox.
    const Case cases[] = {
        {"x='5' y='5' width='20' height='20'", "", {5, 5, 25, 25}},
        {"x='0' y='0' width='40' height='20'", "", {10, 0, 30, 20}},
        {"x='0' y='0' width='40' height='20'", "xMinYMin", {0, 0, 20, 20}},
        {"x='0' y='0' width='40' height='20'", "none", {0, 0, 40, 20}},
        {"x='0' y='0' width='40' height='20'", "xMaxYMax slice", {0, -20, 40, 20}},
    };
    for (const Case& c : cases) {
        std::string aspect = *c.aspect ? std::string(" preserveAspectRatio='") + c.aspect + "'" : "";
        auto doc = parse(svg("<symbol id='icon' viewBox='0 0 10 10'" + aspect +
                                 "><rect width='10' height='10'/>"
                                 "</symbol><use xlink:href='#icon' " +
                                 c.use + "/>",
                             "width='100' height='100'"));
        auto s = shapes(*doc);
        ASSERT_EQ(s.size(), 1u) << c.use << c.aspect;
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(s[0]->bounds[i], c.bounds[i], 1e-4) << c.use << c.aspect << i;
        // The symbol's viewport clips what lies outside it.
        ASSERT_TRUE(s[0]->layer && s[0]->layer->clipped);
        ASSERT_EQ(s[0]->layer->clip.size(), 1u);
        const float* clip = s[0]->layer->clip[0].bounds;
        EXPECT_NEAR(clip[2] - clip[0], std::string(c.use).find("40") != std::string::npos ? 40 : 20, 1e-4);
    }
    // Without width and height the viewport is the whole of the use's.
    auto doc =
        parse(svg("<symbol id='icon' viewBox='0 0 10 10'><rect width='10' height='10'/></symbol>"
                  "<use xlink:href='#icon'/>",
                  "width='50' height='50'"));
    EXPECT_NEAR(shapes(*doc).at(0)->bounds[2], 50, 1e-4);
    // A width of zero draws nothing.
    doc =
        parse(svg("<symbol id='icon' viewBox='0 0 10 10'><rect width='10' height='10'/></symbol>"
                  "<use xlink:href='#icon' width='0'/>",
                  "width='50' height='50'"));
    EXPECT_EQ(shapes(*doc).size(), 0u);
}

// The SVG namespace counts, whatever prefix it has; other namespaces'
// elements are never drawn.
TEST(SvgModel, ElementsAreFoundByNamespace) {
    struct Case {
        const char* text;
        size_t shapes;
        float width;
    };
    const Case cases[] = {
        {"<svg:svg xmlns:svg='http://www.w3.org/2000/svg' width='30' height='20'><svg:rect width='5' height='5'/>"
         "<svg:g><svg:circle r='2'/></svg:g></svg:svg>",
         2, 30},
        {"<s:svg xmlns:s='http://www.w3.org/2000/svg' xmlns:l='http://www.w3.org/1999/xlink' width='30'>"
         "<s:defs><s:rect id='r' width='5' height='5'/></s:defs><s:use l:href='#r' x='10'/></s:svg>",
         1, 30},
        // xlink used without being declared, as hand-written files do.
        {"<svg xmlns='http://www.w3.org/2000/svg' width='30'><rect id='r' width='5' height='5'/>"
         "<use xlink:href='#r'/></svg>",
         2, 30},
        {"<svg xmlns='http://www.w3.org/2000/svg' xmlns:x='urn:other' width='30'><x:rect width='5' height='5'/>"
         "<g xmlns='urn:other'><rect width='5' height='5'/></g><rect width='5' height='5'/></svg>",
         1, 30},
        {"<svg xmlns='urn:other' width='30'><rect width='5' height='5'/></svg>", 0, 0},
        {"<svg width='30'><rect width='5' height='5'/></svg>", 1, 30},
    };
    for (const Case& c : cases) {
        auto doc = parse(c.text);
        EXPECT_EQ(shapes(*doc).size(), c.shapes) << c.text;
        EXPECT_FLOAT_EQ(doc->width, c.width) << c.text;
    }
    auto doc = parse(cases[1].text);
    EXPECT_FLOAT_EQ(shapes(*doc).at(0)->bounds[0], 10);
}

TEST(SvgModel, StrokeAndFillProperties) {
    auto doc =
        parse(svg("<style>.d { stroke-dasharray: 1 2 3; stroke-dashoffset: 2 }</style>"
                  "<g stroke-linecap='round' stroke-linejoin='bevel' stroke-miterlimit='9' fill-rule='evenodd'>"
                  "<path d='M0 0 H5' class='d' transform='scale(2)'/><path d='M0 0 H5' stroke-linecap='square'"
                  " stroke-linejoin='round' stroke-miterlimit='0.5' fill-rule='nonzero'"
                  " stroke-dasharray='none'/></g>"
                  "<path d='M0 0 H5' stroke-dasharray='0 0'/><path d='M0 0 H5' stroke-dasharray='1 -1'/>"));
    auto s = shapes(*doc);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0]->line_cap, SVG_CAP_ROUND);
    EXPECT_EQ(s[0]->line_join, SVG_JOIN_BEVEL);
    EXPECT_FLOAT_EQ(s[0]->miter_limit, 9);
    EXPECT_EQ(s[0]->fill_rule, SVG_FILL_EVENODD);
    // An odd list repeats once; lengths are in pixels at the transform's scale.
    EXPECT_EQ(s[0]->dashes, (std::vector<float>{2, 4, 6, 2, 4, 6}));
    EXPECT_FLOAT_EQ(s[0]->dash_offset, 4);
    EXPECT_EQ(s[1]->line_cap, SVG_CAP_SQUARE);
    EXPECT_EQ(s[1]->line_join, SVG_JOIN_ROUND);
    EXPECT_FLOAT_EQ(s[1]->miter_limit, 9);  // below 1 is not a miter limit: the inherited one stays
    EXPECT_EQ(s[1]->fill_rule, SVG_FILL_NONZERO);
    EXPECT_TRUE(s[1]->dashes.empty());
    // SVG's defaults; dashes that sum to nothing or go negative draw a solid line.
    for (int i = 2; i < 4; i++) {
        EXPECT_EQ(s[i]->line_cap, SVG_CAP_BUTT);
        EXPECT_EQ(s[i]->line_join, SVG_JOIN_MITER);
        EXPECT_FLOAT_EQ(s[i]->miter_limit, 4);
        EXPECT_EQ(s[i]->fill_rule, SVG_FILL_NONZERO);
        EXPECT_TRUE(s[i]->dashes.empty());
    }
}

// Each word of the keyword properties, and words they do not take, which
// leave the style as it was (so that a lower-priority declaration stays).
TEST(SvgModel, KeywordProperties) {
    using namespace svg_build;
    struct Case {
        const char* property;
        const char* value;
        int expected;  // the field after the declaration; -1: refused
    };
    const Case cases[] = {
        {"fill-rule", "evenodd", SVG_FILL_EVENODD},
        {"fill-rule", "nonzero", SVG_FILL_NONZERO},
        {"fill-rule", "EvenOdd", -1},
        {"clip-rule", "evenodd", SVG_FILL_EVENODD},
        {"clip-rule", "odd", -1},
        {"stroke-linecap", "butt", SVG_CAP_BUTT},
        {"stroke-linecap", "round", SVG_CAP_ROUND},
        {"stroke-linecap", "square", SVG_CAP_SQUARE},
        {"stroke-linecap", "bevel", -1},
        {"stroke-linejoin", "miter", SVG_JOIN_MITER},
        {"stroke-linejoin", "round", SVG_JOIN_ROUND},
        {"stroke-linejoin", "bevel", SVG_JOIN_BEVEL},
        {"stroke-linejoin", "square", -1},
        {"visibility", "visible", 1},
        {"visibility", "hidden", 0},
        {"visibility", "collapse", 0},
        {"visibility", "none", -1},
        {"overflow", "visible", 1},
        {"overflow", "auto", 1},
        {"overflow", "hidden", 0},
        {"overflow", "scroll", 0},
        {"overflow", "clip", -1},
        {"shape-rendering", "crispEdges", 1},
        {"shape-rendering", "optimizeSpeed", 1},
        {"shape-rendering", "auto", 0},
        {"shape-rendering", "geometricPrecision", 0},
        {"shape-rendering", "crispedges", -1},
    };
    auto field = [](const Style& s, const std::string& property) {
        if (property == "fill-rule")
            return int(s.fill_rule);
        if (property == "clip-rule")
            return int(s.clip_rule);
        if (property == "stroke-linecap")
            return int(s.line_cap);
        if (property == "stroke-linejoin")
            return int(s.line_join);
        if (property == "visibility")
            return int(s.visible);
        if (property == "overflow")
            return int(s.overflow_visible);
        return int(s.crisp_edges);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.property) + ": " + c.value);
        Style style, parent;
        int before = field(style, c.property);
        bool accepted = apply_property(style, parent, property_id(c.property), c.value, Viewport());
        EXPECT_EQ(accepted, c.expected >= 0);
        EXPECT_EQ(field(style, c.property), c.expected >= 0 ? c.expected : before);
    }
}

TEST(SvgModel, StyleSheetsApplyBetweenAttributesAndStyle) {
    auto doc =
        parse(svg("<style>rect { fill: red } .a, .b { fill: lime; stroke: blue } #c { fill: yellow }"
                  " g rect { fill: black }</style>"
                  "<rect width='1' height='1'/><rect class='a' width='1' height='1' fill='black'/>"
                  "<rect id='c' class='b' width='1' height='1'/>"
                  "<rect class='a' width='1' height='1' style='fill:white'/>"
                  "<circle class='x b' r='1'/>"));
    auto s = shapes(*doc);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0]->fill.color, 0xFF0000FFu);
    EXPECT_EQ(s[1]->fill.color, 0xFF00FF00u);
    EXPECT_EQ(s[1]->stroke.color, 0xFFFF0000u);
    EXPECT_EQ(s[2]->fill.color, 0xFF00FFFFu);
    EXPECT_EQ(s[3]->fill.color, 0xFFFFFFFFu);
    EXPECT_EQ(s[4]->fill.color, 0xFF00FF00u);
}

// Selectors with combinators, attribute tests and pseudo-classes; the fills
// of the document's shapes in order (R red, L lime, B blue, K black: no rule).
TEST(SvgModel, StyleSheetSelectors) {
    struct Case {
        const char* sheet;
        const char* body;
        const char* fills;
    };
    const Case cases[] = {
        {"g rect { fill: red }", "<rect width='1' height='1'/><g><g><rect width='1' height='1'/></g></g>", "KR"},
        {"g > rect { fill: red }", "<g><rect width='1' height='1'/><a><rect width='1' height='1'/></a></g>", "RK"},
        {"g>rect{fill:red}", "<g><rect width='1' height='1'/></g>", "R"},
        {"svg > g > rect { fill: red }", "<g><rect width='1' height='1'/><g><rect width='1' height='1'/></g></g>",
         "RK"},
        {".a .b { fill: red }",
         "<g class='a'><g class='b'><rect width='1' height='1'/></g></g>"
         "<g class='b'><rect width='1' height='1'/></g>",
         "RK"},
        // Backtracking: the nearest g.x is not the one with a g.y above it.
        {"g.y > g.x circle { fill: red }", "<g class='y'><g class='x'><g class='x'><circle r='1'/></g></g></g>", "R"},
        {"rect + rect { fill: red }",
         "<rect width='1' height='1'/><rect width='1' height='1'/><circle r='1'/>"
         "<rect width='1' height='1'/>",
         "KRKK"},
        {"rect ~ circle { fill: red }", "<circle r='1'/><rect width='1' height='1'/><g/><circle r='1'/>", "KKR"},
        {"[fill=\"red\"] { stroke: blue } [fill='red'] { fill: lime }",
         "<rect width='1' height='1' fill='red'/><rect width='1' height='1' fill='blue'/>", "LB"},
        {"[class~=\"x\"] { fill: red }",
         "<rect class='a x b' width='1' height='1'/><rect class='xx' width='1' height='1'/>", "RK"},
        {"[data-kind] { fill: red } [data-kind|=en] { fill: lime }",
         "<rect data-kind='fr' width='1' height='1'/><rect data-kind='en-GB' width='1' height='1'/>", "RL"},
        {"[id^=row] { fill: red } [id$=end] { fill: lime } [id*=mid] { fill: blue }",
         "<rect id='row1' width='1' height='1'/><rect id='the-end' width='1' height='1'/>"
         "<rect id='a-mid-b' width='1' height='1'/><rect id='r' width='1' height='1'/>",
         "RLBK"},
        {"rect:first-child { fill: red } rect:last-child { fill: lime }",
         "<g><rect width='1' height='1'/><rect width='1' height='1'/><rect width='1' height='1'/></g>", "RKL"},
        {"g :first-child { fill: red }", "<g><title/><rect width='1' height='1'/></g>", "K"},
        // Specificity decides before order: an id beats classes, classes beat names.
        {"#a { fill: red } g rect.c.d { fill: lime } g > rect { fill: blue }",
         "<g><rect id='a' class='c d' width='1' height='1'/><rect class='c d' width='1' height='1'/>"
         "<rect width='1' height='1'/></g>",
         "RLB"},
        {"[fill] { fill: lime } .c { fill: red }", "<rect class='c' fill='blue' width='1' height='1'/>", "R"},
        {".c { fill: red } [fill] { fill: lime }", "<rect class='c' fill='blue' width='1' height='1'/>", "L"},
        // Property names ignore case; values do not reach beyond their rule.
        {"rect { FILL: red } circle { Fill: lime }", "<rect width='1' height='1'/><circle r='1'/>", "RL"},
        // Not understood: the rule is skipped, its neighbours in the list stay.
        {"rect:hover, circle { fill: red } rect::before { fill: blue } svg|rect { fill: blue }",
         "<rect width='1' height='1'/><circle r='1'/>", "KR"},
        {"rect[fill { fill: red } g > { fill: red } > rect { fill: red }", "<g><rect width='1' height='1'/></g>", "K"},
    };
    for (const Case& c : cases) {
        auto doc = parse(svg(std::string("<style>") + c.sheet + "</style>" + c.body));
        auto s = shapes(*doc);
        std::string got;
        for (const SvgShape* shape : s)
            switch (shape->fill.color) {
            case 0xFF0000FFu: got += 'R'; break;
            case 0xFF00FF00u: got += 'L'; break;
            case 0xFFFF0000u: got += 'B'; break;
            case 0xFF000000u: got += 'K'; break;
            default: got += '?';
            }
        EXPECT_EQ(got, c.fills) << c.sheet;
    }
    // The style attribute's property names ignore case too.
    auto doc = parse(svg("<rect width='1' height='1' style='FILL: red; Stroke-Width: 3'/>"));
    EXPECT_EQ(doc->shapes->fill.color, 0xFF0000FFu);
    EXPECT_FLOAT_EQ(doc->shapes->stroke_width, 3);
}

// A long chain of descendant combinators over a deep tree ends: past a
// bound on the tests one selector makes, it does not match.
TEST(SvgModel, HostileSelectorsEnd) {
    std::string sheet, open, close;
    for (int i = 0; i < 40; i++)
        sheet += "g ";
    sheet += "h rect { fill: red }";
    for (int i = 0; i < 200; i++)
        open += "<g>", close += "</g>";
    auto doc = parse(svg("<style>" + sheet + "</style>" + open + "<rect width='1' height='1'/>" + close));
    ASSERT_TRUE(doc->shapes);
    EXPECT_EQ(doc->shapes->fill.color, 0xFF000000u);
}

// Markers become shapes after the shape they mark; each case lists the
// bounds of those shapes. The markers draw a 4 x 2 box whose reference
// point is the middle of its left edge.
TEST(SvgModel, MarkersArePlacedOnTheVertices) {
    const std::string defs =
        "<defs><marker id='m' markerWidth='4' markerHeight='2' refY='1' markerUnits='userSpaceOnUse'"
        " orient='auto'><rect width='4' height='2'/></marker>"
        "<marker id='r' markerWidth='4' markerHeight='2' refY='1' markerUnits='userSpaceOnUse'"
        " orient='auto-start-reverse'><rect width='4' height='2'/></marker>"
        "<marker id='f' markerWidth='4' markerHeight='2' refY='1' markerUnits='userSpaceOnUse'"
        " orient='90'><rect width='4' height='2'/></marker>"
        "<marker id='s' markerWidth='4' markerHeight='2' refY='1'><rect width='4' height='2'/></marker>"
        "<marker id='v' viewBox='0 0 10 10' markerWidth='5' markerHeight='5' refX='5' refY='5'"
        " markerUnits='userSpaceOnUse'><rect width='10' height='10'/></marker>"
        "<marker id='zero' markerWidth='0'><rect width='4' height='2'/></marker>"
        "<marker id='loop' overflow='visible'><path d='M0 0 H1' stroke='red' marker-end='url(#loop)'/></marker>"
        "</defs>";
    struct Case {
        const char* element;
        std::vector<std::vector<float>> bounds;
    };
    const Case cases[] = {
        {"<path d='M0 0 H10' marker-end='url(#m)'/>", {{10, -1, 14, 1}}},
        {"<path d='M0 0 V10' marker-end='url(#m)'/>", {{-1, 10, 1, 14}}},
        {"<path d='M0 0 H10' marker-start='url(#r)'/>", {{-4, -1, 0, 1}}},
        {"<path d='M0 0 H10' marker-end='url(#f)'/>", {{9, 0, 11, 4}}},
        // markerUnits strokeWidth (the default) scales by the stroke width.
        {"<path d='M0 0 H10' stroke-width='2' marker-end='url(#s)'/>", {{10, -2, 18, 2}}},
        // The middle vertex bisects the two directions: 45 degrees.
        {"<polyline points='0,0 10,0 10,10' marker-mid='url(#m)'/>", {{9.29f, -0.71f, 13.54f, 3.54f}}},
        // The end of an arc is a vertex, the joints of its cubics are not.
        {"<path d='M0 0 A5 5 0 0 1 10 0 L20 0' marker-mid='url(#m)'/>", {{9.29f, -0.71f, 13.54f, 3.54f}}},
        {"<line x2='10' marker-start='url(#m)' marker-end='url(#m)'/>", {{0, -1, 4, 1}, {10, -1, 14, 1}}},
        // The marker shorthand sets all three; a closed subpath's closing
        // vertex has one too.
        {"<path d='M0 0 H10 V10 Z' style='marker: url(#v)'/>",
         {{-2.5f, -2.5f, 2.5f, 2.5f},
          {7.5f, -2.5f, 12.5f, 2.5f},
          {7.5f, 7.5f, 12.5f, 12.5f},
          {-2.5f, -2.5f, 2.5f, 2.5f}}},
        // Markers inherit: a group's marker-end marks each path's end (the
        // second path is listed here between the two markers).
        {"<g marker-end='url(#m)'><path d='M0 0 H10'/><path d='M0 5 H20'/></g>",
         {{10, -1, 14, 1}, {0, 5, 20, 5}, {20, 4, 24, 6}}},
        // A shape that is no path, line, polyline or polygon takes none.
        {"<rect width='5' height='5' marker-start='url(#m)'/>", {}},
        {"<path d='M0 0 H10' marker-end='url(#zero)'/>", {}},
        {"<path d='M0 0 H10' marker-end='url(#nothing)'/>", {}},
        // A marker inside its own content is left out there.
        {"<path d='M0 0 H10' marker-end='url(#loop)'/>", {{10, 0, 11, 0}}},
    };
    // A clip in bounding-box units is of the path alone, not of its markers.
    {
        auto doc = parse(svg(defs + "<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='1' height='1'/>"
                                    "</clipPath><path d='M0 0 L10 10' clip-path='url(#c)' marker-end='url(#m)'/>"));
        ASSERT_EQ(shapes(*doc).size(), 2u);
        const SvgLayer* layer = shapes(*doc)[0]->layer;
        ASSERT_TRUE(layer && layer->clipped && layer->clip.size() == 1);
        const float expected[4] = {0, 0, 10, 10};
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(layer->clip[0].bounds[k], expected[k], 0.01) << k;
    }
    for (const Case& c : cases) {
        auto doc = parse(svg(defs + c.element));
        auto s = shapes(*doc);
        ASSERT_FALSE(s.empty()) << c.element;
        ASSERT_EQ(s.size() - 1, c.bounds.size()) << c.element;
        for (size_t i = 0; i < c.bounds.size(); i++)
            for (int k = 0; k < 4; k++)
                EXPECT_NEAR(s[1 + i]->bounds[k], c.bounds[i][k], 0.01)
                    << c.element << " marker " << i << " bound " << k;
    }
}

// Rules are found by their key (id, class, element name), but the cascade
// order stays: specificity first, then the order in the sheets, whichever
// key found the rule.
TEST(SvgModel, IndexedStyleRulesKeepTheCascadeOrder) {
    std::string sheet;
    for (int i = 0; i < 500; i++)
        sheet += ".c" + std::to_string(i) + " { stroke: #0000" + (i % 2 ? "01" : "02") + " }\n";
    auto doc = parse(svg("<style>" + sheet +
                         "* { fill: #010000 } rect { fill: #020000 } .late { fill: #030000 }"
                         " rect.late { fill: #040000 } #x.big { fill: #050000 } .big.late { fill: #060000 }"
                         " .c7 { fill: #070000 } .c3 { fill: #080000 }</style>"
                         "<circle r='1'/><rect width='1' height='1'/><rect class='late' width='1' height='1'/>"
                         "<circle class='late' r='1'/><rect id='x' class='late big' width='1' height='1'/>"
                         "<rect id='x' width='1' height='1'/><circle class='c7 c3 c7' r='1'/>"
                         "<circle class='c3 c7' r='1'/><circle class=' big  late ' r='1'/>"));
    auto s = shapes(*doc);
    ASSERT_EQ(s.size(), 9u);
    const uint32_t fills[] = {0xFF000001, 0xFF000002, 0xFF000004, 0xFF000003, 0xFF000005,
                              0xFF000002, 0xFF000008, 0xFF000008, 0xFF000006};
    for (size_t i = 0; i < s.size(); i++)
        EXPECT_EQ(s[i]->fill.color, fills[i]) << i;
    EXPECT_EQ(s[6]->stroke.color, 0xFF010000u);  // .c7 after .c3 in the sheet
}

// A sheet of several megabytes arrives from expat in pieces; all of it
// counts. What lies beyond the limit is dropped with a warning.
TEST(SvgModel, LargeStyleSheets) {
    std::string filler = "/*" + std::string(3 << 20, 'x') + "*/\n";
    auto doc =
        parse(svg("<style>" + filler + "rect { fill: lime }\n" + filler + "</style><rect width='1' height='1'/>"));
    ASSERT_TRUE(doc->shapes);
    EXPECT_EQ(doc->shapes->fill.color, 0xFF00FF00u);
    std::string huge(17 << 20, ' ');
    std::string log = capture_log([&] {
        doc = parse(svg("<style>rect { fill: lime }</style><style>" + huge + "</style><rect width='1' height='1'/>"));
    });
    EXPECT_EQ(doc->shapes->fill.color, 0xFF00FF00u);
    EXPECT_NE(log.find("style sheets beyond"), std::string::npos) << log;
}

TEST(SvgModel, NonRenderedContainersGiveNoShapes) {
    auto doc =
        parse(svg("<defs><rect width='1' height='1'/></defs><clipPath><rect width='1' height='1'/></clipPath>"
                  "<symbol><rect width='1' height='1'/></symbol><mask><rect width='1' height='1'/></mask>"
                  "<marker><rect width='1' height='1'/></marker><pattern><rect width='1' height='1'/></pattern>"
                  "<rect id='only' width='1' height='1'/>"));
    auto s = shapes(*doc);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_STREQ(s[0]->id, "only");
}

TEST(SvgModel, DocumentSize) {
    struct Case {
        const char* attributes;
        float width, height;
    };
    const Case cases[] = {
        {"width='200' height='100'", 200, 100},
        {"viewBox='0 0 50 40'", 50, 40},
        {"width='1in' viewBox='0 0 50 25'", 96, 48},
        {"width='100%' height='100%' viewBox='0 0 30 20'", 30, 20},
        {"", 10, 10},  // the drawing's extent from the origin
        {"width='0' height='10'", 0, 0},
    };
    for (const Case& c : cases) {
        auto doc = parse(svg("<rect width='10' height='10'/>", c.attributes));
        EXPECT_FLOAT_EQ(doc->width, c.width) << c.attributes;
        EXPECT_FLOAT_EQ(doc->height, c.height) << c.attributes;
    }
}

TEST(SvgModel, PreserveAspectRatioAlignments) {
    struct Case {
        const char* value;
        float min_x, min_y;
    };
    // A 10x10 viewBox in a 100x50 image; the rect covers the whole viewBox.
    const Case cases[] = {
        {"xMinYMin", 0, 0},         {"xMidYMid", 25, 0},        {"xMaxYMax", 50, 0},
        {"xMidYMid slice", 0, -25}, {"xMaxYMax slice", 0, -50}, {"none", 0, 0},
    };
    for (const Case& c : cases) {
        auto doc =
            parse(svg("<rect width='10' height='10'/>", std::string("width='100' height='50' viewBox='0 0 10 10' "
                                                                    "preserveAspectRatio='") +
                                                            c.value + "'"));
        ASSERT_TRUE(doc->shapes);
        EXPECT_NEAR(doc->shapes->bounds[0], c.min_x, 1e-4) << c.value;
        EXPECT_NEAR(doc->shapes->bounds[1], c.min_y, 1e-4) << c.value;
    }
}

TEST(SvgModel, MalformedXmlKeepsWhatCameBefore) {
    auto doc = parse("<svg><rect width='1' height='1'/><rect width='2' height='2'/><rect width=");
    EXPECT_EQ(shapes(*doc).size(), 2u);
    auto garbage = parse("this is not xml at all");
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->shapes, nullptr);
    EXPECT_FALSE(garbage->svg_root);
    EXPECT_TRUE(doc->svg_root);
}

// Text that is not SVG loads as an empty image, and the log says why.
TEST(SvgModel, TextThatIsNotSvgIsAnEmptyImageWithAWarning) {
    struct Case {
        std::string text;
        const char* warning;
    };
    const Case cases[] = {
        {"", "SVG: XML error at line 1"},
        {"board: 3 x 3", "SVG: XML error at line 1"},
        {"<html><body><svg width='5' height='5'/></body></html>", "SVG: the root element is <html>, not <svg>"},
        {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "SVG: XML error at line 1"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<SvgDocument> doc;
        std::string log = capture_log([&] { doc = parse(c.text); });
        ASSERT_TRUE(doc) << c.warning;
        EXPECT_FALSE(doc->svg_root) << c.warning;
        EXPECT_EQ(doc->shapes, nullptr) << c.warning;
        EXPECT_NE(log.find(c.warning), std::string::npos) << log;
    }
}

}  // namespace
