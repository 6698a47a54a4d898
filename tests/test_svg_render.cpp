// SVGImage drawing on real cairo surfaces (pixels read back), SVGShape
// overrides seen at the next draw, and hit tests.
#include "svg/SVG.h"
#include "svg/SVGShape.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace talvik;

namespace {

std::unique_ptr<SVGImage> load(const std::string& body, const char* size = "width='40' height='40'") {
    std::string text = std::string("<svg xmlns='http://www.w3.org/2000/svg' ") + size + ">" + body + "</svg>";
    return std::unique_ptr<SVGImage>(
        load_svg_image(reinterpret_cast<const uint8_t*>(text.data()), (uint32_t)text.size()));
}

std::vector<SVGShape> refs(const SVGImage& image) {
    std::vector<SVGShape> out;
    for (SvgShape* s = image.first_shape(); s; s = s->next)
        out.emplace_back(s);
    return out;
}

class Canvas {
public:
    Canvas(int w = 40, int h = 40)
        : m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)), m_cr(cairo_create(m_surface)) {}
    ~Canvas() {
        cairo_destroy(m_cr);
        cairo_surface_destroy(m_surface);
    }
    cairo_t* cr() const { return m_cr; }
    void clear() {
        cairo_save(m_cr);
        cairo_set_operator(m_cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(m_cr);
        cairo_restore(m_cr);
    }
    // Premultiplied ARGB of one pixel.
    uint32_t pixel(int x, int y) const {
        cairo_surface_flush(m_surface);
        const unsigned char* row =
            cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        return reinterpret_cast<const uint32_t*>(row)[x];
    }

private:
    cairo_surface_t* m_surface;
    cairo_t* m_cr;
};

constexpr uint32_t RED = 0xFFFF0000, BLUE = 0xFF0000FF, LIME = 0xFF00FF00, CLEAR = 0;

TEST(SvgRender, FillThenStrokeOnTheSamePath) {
    auto image = load(
        "<rect x='10' y='10' width='20' height='20' fill='red' stroke='blue' stroke-width='4'/>"
        "<rect x='2' y='2' width='4' height='4' fill='none' stroke='lime' stroke-width='2'/>");
    Canvas c;
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(20, 20), RED);
    EXPECT_EQ(c.pixel(10, 20), BLUE);  // the stroke covers the fill's edge
    EXPECT_EQ(c.pixel(8, 20), BLUE);
    EXPECT_EQ(c.pixel(2, 4), LIME);
    EXPECT_EQ(c.pixel(4, 4), CLEAR);  // stroked only, not filled
    EXPECT_FALSE(cairo_has_current_point(c.cr()));
}

TEST(SvgRender, FillRules) {
    // Both subpaths run clockwise: nonzero (the default) fills the inner
    // square, even-odd leaves it as a hole.
    const char* ring = "d='M0 0 H20 V20 H0 Z M5 5 H15 V15 H5 Z'";
    auto image = load(std::string("<path fill='blue' ") + ring + "/><path fill='blue' transform='translate(20)' " +
                      ring + " fill-rule='evenodd'/><g style='fill-rule:evenodd'><path fill='blue' " +
                      "transform='translate(0,20)' " + ring + "/></g>");
    Canvas c;
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(2, 2), BLUE);
    EXPECT_EQ(c.pixel(10, 10), BLUE);
    EXPECT_EQ(c.pixel(22, 2), BLUE);
    EXPECT_EQ(c.pixel(30, 10), CLEAR);
    EXPECT_EQ(c.pixel(10, 30), CLEAR);  // inherited from the group
}

// Whatever the caller set on the context does not shape the drawing, and
// the drawing changes nothing of the caller's state.
TEST(SvgRender, TheCallersStateNeitherLeaksInNorIsChanged) {
    auto image = load(
        "<path fill='blue' d='M0 0 H20 V20 H0 Z M5 5 H15 V15 H5 Z'/>"
        "<path d='M25 5 H35' stroke='lime' stroke-width='4' fill='none'/>");
    Canvas c;
    cairo_t* cr = c.cr();
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
    cairo_set_miter_limit(cr, 1);
    double dash[] = {1, 1};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 9);
    cairo_set_operator(cr, CAIRO_OPERATOR_XOR);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_move_to(cr, 0, 39);
    cairo_line_to(cr, 39, 39);
    image->draw(cr);
    EXPECT_EQ(c.pixel(10, 10), BLUE);  // nonzero, not the caller's even-odd
    EXPECT_EQ(c.pixel(26, 5), LIME);   // no dashes
    EXPECT_EQ(c.pixel(34, 5), LIME);
    EXPECT_EQ(c.pixel(35, 5), CLEAR);   // butt caps, not round ones
    EXPECT_EQ(c.pixel(20, 39), CLEAR);  // the caller's path was dropped, not filled
    EXPECT_FALSE(cairo_has_current_point(cr));
    EXPECT_EQ(cairo_get_fill_rule(cr), CAIRO_FILL_RULE_EVEN_ODD);
    EXPECT_EQ(cairo_get_line_cap(cr), CAIRO_LINE_CAP_ROUND);
    EXPECT_EQ(cairo_get_line_join(cr), CAIRO_LINE_JOIN_BEVEL);
    EXPECT_EQ(cairo_get_miter_limit(cr), 1);
    EXPECT_EQ(cairo_get_dash_count(cr), 2);
    EXPECT_EQ(cairo_get_line_width(cr), 9);
    EXPECT_EQ(cairo_get_operator(cr), CAIRO_OPERATOR_XOR);
    double r, g, b, a;
    ASSERT_EQ(cairo_pattern_get_rgba(cairo_get_source(cr), &r, &g, &b, &a), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(g, 0);
}

TEST(SvgRender, ShapeWithoutPaintsAddsNoPath) {
    auto image = load("<rect width='10' height='10' fill='none'/>");
    Canvas c;
    image->draw(c.cr());
    EXPECT_FALSE(cairo_has_current_point(c.cr()));
    double x1, y1, x2, y2;
    cairo_path_extents(c.cr(), &x1, &y1, &x2, &y2);
    EXPECT_EQ(x2 - x1, 0);
}

TEST(SvgRender, OpacityScalesColoursAndStops) {
    auto image = load(
        "<linearGradient id='g'><stop offset='0' stop-color='red'/><stop offset='1' stop-color='red'/>"
        "</linearGradient>"
        "<rect width='20' height='20' fill='red' opacity='0.5'/>"
        "<rect x='20' width='20' height='20' fill='url(#g)' opacity='0.5'/>");
    Canvas c;
    image->draw(c.cr());
    for (int x : {10, 30}) {
        uint32_t p = c.pixel(x, 10);
        EXPECT_NEAR((int)(p >> 24), 128, 1) << x;
        EXPECT_NEAR((int)((p >> 16) & 0xFF), 128, 1) << x;
    }
}

// What editors export beyond plain fills: each document is probed at a few
// pixels (premultiplied ARGB) on a 40x40 canvas.
TEST(SvgRender, EditorFeatures) {
    struct Probe {
        int x, y;
        uint32_t pixel;
    };
    struct Case {
        const char* name;
        const char* body;
        std::vector<Probe> probes;
    };
    const uint32_t HALF_RED = 0x80800000;
    const Case cases[] = {
        {"dashes and offset",
         "<path d='M0 5 H40' stroke='red' stroke-width='4' stroke-dasharray='5 5'"
         " stroke-dashoffset='2'/>",
         {{1, 5, RED}, {4, 5, CLEAR}, {9, 5, RED}, {12, 5, RED}, {14, 5, CLEAR}}},
        {"round and square caps",
         "<path d='M10 5 H20' stroke='red' stroke-width='6' stroke-linecap='round'/>"
         "<path d='M10 20 H20' stroke='red' stroke-width='6' stroke-linecap='square'/>"
         "<path d='M10 35 H20' stroke='red' stroke-width='6'/>",
         {{8, 5, RED}, {6, 2, CLEAR}, {8, 18, RED}, {7, 17, RED}, {8, 35, CLEAR}, {21, 35, CLEAR}}},
        // A sharp corner: miter 4 cuts it off, miter 10 keeps the point.
        {"miter limit",
         "<path d='M2 10 L38 14 L2 18' fill='none' stroke='red' stroke-width='4'/>"
         "<path d='M2 26 L30 30 L2 34' fill='none' stroke='red' stroke-width='4'"
         " stroke-miterlimit='20'/>",
         {{39, 14, CLEAR}, {36, 30, RED}}},
        {"joins",
         "<path d='M5 5 H30 V30' fill='none' stroke='red' stroke-width='8' stroke-linejoin='bevel'/>",
         {{33, 2, CLEAR}, {29, 5, RED}}},
        {"clip path in user space",
         "<clipPath id='c'><rect x='10' y='10' width='10' height='10'/></clipPath>"
         "<rect width='40' height='40' fill='red' clip-path='url(#c)'/>",
         {{15, 15, RED}, {5, 5, CLEAR}, {25, 15, CLEAR}}},
        {"clip path of two parts on a group",
         "<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='0.25' height='1'/>"
         "<rect x='0.75' width='0.25' height='1'/></clipPath>"
         "<g clip-path='url(#c)' transform='translate(10 0)'><rect width='20' height='20' fill='red'/>"
         "<rect y='20' width='20' height='20' fill='blue'/></g>",
         {{12, 5, RED}, {27, 35, BLUE}, {20, 5, CLEAR}, {5, 5, CLEAR}, {32, 5, CLEAR}}},
        {"clip rule",
         "<clipPath id='c'><path clip-rule='evenodd' d='M0 0 H40 V40 H0 Z M10 10 H30 V30 H10 Z'/>"
         "</clipPath><rect width='40' height='40' fill='red' clip-path='url(#c)'/>",
         {{5, 5, RED}, {20, 20, CLEAR}}},
        {"nested svg viewport",
         "<svg x='10' y='10' width='10' height='10'><rect x='-10' y='-10' width='40'"
         " height='40' fill='red'/></svg>"
         "<svg x='30' width='5' height='5' overflow='visible'><rect width='10' height='10'"
         " fill='blue'/></svg>",
         {{15, 15, RED}, {5, 5, CLEAR}, {25, 15, CLEAR}, {37, 7, BLUE}}},
        {"slice",
         "<svg width='40' height='20' viewBox='0 0 10 10' preserveAspectRatio='xMidYMid slice'>"
         "<rect width='10' height='10' fill='red'/><rect y='-5' width='10' height='5' fill='blue'/></svg>",
         {{20, 10, RED}, {20, 25, CLEAR}, {20, 1, RED}}},
        // Overlapping children of a half-transparent group blend as one.
        {"group opacity",
         "<g opacity='0.5'><rect width='20' height='20' fill='red'/>"
         "<rect x='10' width='20' height='20' fill='red'/></g>"
         "<rect y='25' width='10' height='10' fill='red' stroke='red' stroke-width='4'"
         " opacity='0.5'/>",
         {{5, 5, HALF_RED},
          {15, 5, HALF_RED},
          {25, 5, HALF_RED},
          {5, 30, HALF_RED},
          {9, 30, HALF_RED},
          {11, 30, HALF_RED}}},
        // At the focal point the gradient shows its first stop.
        {"radial focal point",
         "<radialGradient id='g' fx='0.2' fy='0.2'><stop offset='0' stop-color='red'/>"
         "<stop offset='1' stop-color='blue'/></radialGradient>"
         "<rect width='40' height='40' fill='url(#g)'/>",
         {{8, 8, RED}, {39, 20, BLUE}}},
        // A vertical line under scale(4 1): a pen 8 wide across, not the mean 5.
        {"non-uniform scale",
         "<line x1='5' x2='5' y2='40' stroke='red' stroke-width='2' transform='scale(4 1)'/>",
         {{16, 20, RED}, {23, 20, RED}, {15, 20, CLEAR}, {24, 20, CLEAR}}},
        {"skew",
         "<rect x='10' y='10' width='10' height='20' fill='none' stroke='red' stroke-width='2'"
         " transform='skewX(20)'/>",
         {{17, 20, RED}, {20, 20, CLEAR}}},
        // Two that a change made to follow librsvg must not break. A clip in
        // bounding-box units is in the element's own user space,
        // so it turns with a rotated element: the element's left half is the
        // diamond's upper left half here, not the left half of the screen.
        {"bounding-box clip on a rotated element",
         "<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='0.5' height='1'/></clipPath>"
         "<rect x='10' y='10' width='20' height='20' fill='red' transform='rotate(45 20 20)'"
         " clip-path='url(#c)'/>",
         {{24, 13, RED}, {15, 15, RED}, {15, 27, CLEAR}, {25, 25, CLEAR}}},
        // The same on a rotated group, whose box is its content's.
        {"bounding-box clip on a rotated group",
         "<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='0.5' height='1'/></clipPath>"
         "<g transform='rotate(45 20 20)' clip-path='url(#c)'><rect x='10' y='10' width='20' height='20'"
         " fill='red'/></g>",
         {{24, 13, RED}, {15, 15, RED}, {15, 27, CLEAR}, {25, 25, CLEAR}}},
        // A tiny viewBox is scaled up like any other (librsvg 2.54 draws nothing).
        {"nested svg with a tiny viewBox",
         "<svg x='10' y='10' width='20' height='20' viewBox='0 0 0.001 0.001'>"
         "<rect width='0.001' height='0.0005' fill='blue'/></svg>",
         {{20, 12, BLUE}, {20, 25, CLEAR}, {5, 5, CLEAR}}},
        // A marker's content is cut at its viewport unless its overflow is visible.
        {"marker viewport",
         "<marker id='m' markerWidth='4' markerHeight='4' markerUnits='userSpaceOnUse'>"
         "<rect width='10' height='10' fill='red'/></marker>"
         "<marker id='v' markerWidth='4' markerHeight='4' markerUnits='userSpaceOnUse' overflow='visible'>"
         "<rect width='10' height='10' fill='blue'/></marker>"
         "<path d='M0 5 H5' marker-end='url(#m)'/><path d='M0 25 H5' marker-end='url(#v)'/>",
         {{6, 6, RED}, {11, 6, CLEAR}, {6, 26, BLUE}, {11, 26, BLUE}}},
        // A marked path's opacity holds its markers too, composited once.
        {"opacity of a marked path",
         "<marker id='m' markerWidth='8' markerHeight='8' refX='4' refY='4' markerUnits='userSpaceOnUse'>"
         "<rect width='8' height='8' fill='red'/></marker>"
         "<path d='M0 30 H20' stroke='red' stroke-width='4' opacity='0.5' marker-end='url(#m)'/>",
         {{10, 30, HALF_RED}, {18, 30, HALF_RED}, {22, 30, HALF_RED}}},
        // Masks are not drawn: the masked group shows as if it had none.
        {"mask left out",
         "<mask id='m'><rect width='5' height='5' fill='white'/></mask>"
         "<g mask='url(#m)'><rect width='20' height='20' fill='red'/></g>",
         {{15, 15, RED}}},
    };
    for (const Case& c : cases) {
        auto image = load(c.body);
        Canvas canvas;
        image->draw(canvas.cr());
        for (const Probe& p : c.probes) {
            uint32_t got = canvas.pixel(p.x, p.y);
            // Colours may be a few steps off where cairo rounds alpha or samples a gradient.
            bool close = true;
            for (int shift = 0; shift < 32; shift += 8)
                close = close && std::abs((int)((got >> shift) & 0xFF) - (int)((p.pixel >> shift) & 0xFF)) <= 6;
            EXPECT_TRUE(close) << c.name << " at " << p.x << "," << p.y << ": " << std::hex << got << " not "
                               << p.pixel;
        }
    }
}

// A zero-length subpath draws its caps: a dot with round ones, a square
// (turned with the user space) with square ones, nothing with butt ones.
TEST(SvgRender, ZeroLengthSubpathCaps) {
    struct Case {
        const char* path;
        const char* cap;
        bool centre, corner;  // pixels (20,20) and (16,16); the dot's radius is 4
    };
    const Case cases[] = {
        {"M20 20 z", "round", true, false},       {"M20 20 z", "square", true, true},
        {"M20 20 z", "butt", false, false},       {"M20 20 l 0 0", "round", true, false},
        {"M20 20 l 0 0", "square", true, true},   {"M20 20 l 0 0", "butt", false, false},
        {"M 5 5 M20 20 z", "square", true, true},
    };
    for (const Case& c : cases) {
        auto image = load(std::string("<path d='") + c.path + "' stroke='red' stroke-width='8' stroke-linecap='" +
                          c.cap + "'/>");
        Canvas canvas;
        image->draw(canvas.cr());
        EXPECT_EQ(canvas.pixel(20, 20), c.centre ? RED : CLEAR) << c.path << " " << c.cap;
        EXPECT_EQ(canvas.pixel(16, 16), c.corner ? RED : CLEAR) << c.path << " " << c.cap;
        EXPECT_EQ(canvas.pixel(25, 20), CLEAR) << c.path << " " << c.cap;
    }
    // Under rotate(45) the square stands on a corner.
    auto turned = load(
        "<path d='M0 0 z' stroke='red' stroke-width='8' stroke-linecap='square'"
        " transform='translate(20 20) rotate(45)'/>");
    Canvas canvas;
    turned->draw(canvas.cr());
    EXPECT_EQ(canvas.pixel(20, 16), RED);
    EXPECT_EQ(canvas.pixel(16, 16), CLEAR);
}

// crispEdges (and optimizeSpeed) draw without antialiasing: every pixel is
// painted or not; the caller's antialiasing is kept for what follows.
TEST(SvgRender, CrispEdges) {
    struct Case {
        const char* value;
        bool crisp;
    };
    const Case cases[] = {
        {"crispEdges", true}, {"optimizeSpeed", true}, {"auto", false}, {"geometricPrecision", false}};
    for (const Case& c : cases) {
        auto image = load(std::string("<g shape-rendering='") + c.value +
                          "'><rect x='10.5' y='10.5' width='10' height='10' fill='red'/>"
                          "<circle cx='30' cy='30' r='6.3' fill='none' stroke='red'/></g>");
        Canvas canvas;
        image->draw(canvas.cr());
        int partial = 0;
        for (int y = 0; y < 40; y++)
            for (int x = 0; x < 40; x++) {
                uint32_t alpha = canvas.pixel(x, y) >> 24;
                partial += alpha != 0 && alpha != 255;
            }
        EXPECT_EQ(partial == 0, c.crisp) << c.value << ": " << partial << " partly covered pixels";
        EXPECT_EQ(cairo_get_antialias(canvas.cr()), CAIRO_ANTIALIAS_DEFAULT) << c.value;
    }
}

TEST(SvgRender, OverridesShowAtTheNextDraw) {
    auto image = load(
        "<rect id='a' width='20' height='20' fill='none'/>"
        "<rect id='b' x='20' width='20' height='20' fill='red'/>");
    auto s = refs(*image);
    ASSERT_EQ(s.size(), 2u);
    Canvas c;
    // A colour on a paint of kind none shows nothing until the kind is colour.
    s[0].set_fill_color(0, 0, 255, 255);
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(10, 10), CLEAR);
    s[0].set_fill_type(SVG_PAINT_COLOR);
    s[1].set_opacity(0);
    c.clear();
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(10, 10), BLUE);
    EXPECT_EQ(c.pixel(30, 10), CLEAR);
    s[1].set_opacity(1);
    s[1].set_stroke_type(SVG_PAINT_COLOR);
    s[1].set_stroke_color(0, 255, 0, 255);
    s[1].set_stroke_width(10);
    c.clear();
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(21, 10), LIME);
    EXPECT_EQ(c.pixel(30, 10), RED);
    EXPECT_FLOAT_EQ(s[1].stroke_width(), 10);
}

TEST(SvgRender, ColourAndGradientAreKeptApart) {
    auto image = load(
        "<radialGradient id='g' spreadMethod='reflect'><stop offset='0' stop-color='lime'/>"
        "<stop offset='1' stop-color='lime'/></radialGradient>"
        "<rect width='20' height='20' fill='url(#g)'/><rect x='20' width='20' height='20'/>");
    auto s = refs(*image);
    Canvas c;
    EXPECT_EQ(s[0].fill_type(), SVG_PAINT_RADIAL_GRADIENT);
    uint8_t rgba[4];
    s[0].fill_color(rgba);
    EXPECT_EQ(std::vector<int>(rgba, rgba + 4), (std::vector<int>{0, 0, 0, 255}));
    // A colour set on the gradient paint neither draws nor loses the gradient.
    s[0].set_fill_color(0, 0, 255, 255);
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(10, 10), LIME);
    s[0].set_fill_type(SVG_PAINT_COLOR);
    c.clear();
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(10, 10), BLUE);
    s[0].set_fill_type(SVG_PAINT_RADIAL_GRADIENT);
    c.clear();
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(10, 10), LIME);
    s[0].fill_color(rgba);
    EXPECT_EQ(rgba[2], 255);
    // A gradient kind on a paint that never had a gradient draws nothing.
    s[1].set_fill_type(SVG_PAINT_LINEAR_GRADIENT);
    c.clear();
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(30, 10), CLEAR);
    EXPECT_EQ(c.pixel(10, 10), LIME);
}

TEST(SvgRender, GradientSpreads) {
    // Black to white over the first 10 of 40 pixels; beyond it the spread
    // decides: pad stays white, reflect runs back, repeat starts again.
    struct Case {
        const char* spread;
        int grey_at_12, grey_at_15;  // 0..255 at the pixel centres 12.5 and 15.5
    };
    const Case cases[] = {{"pad", 255, 255}, {"reflect", 191, 115}, {"repeat", 64, 140}};
    for (int i = 0; i < 3; i++) {
        auto image = load(std::string("<linearGradient id='g' gradientUnits='userSpaceOnUse' x2='10' spreadMethod='") +
                          cases[i].spread +
                          "'><stop offset='0'/><stop offset='1' stop-color='white'/>"
                          "</linearGradient><rect width='40' height='10' fill='url(#g)'/>");
        Canvas c;
        image->draw(c.cr());
        EXPECT_NEAR((int)(c.pixel(15, 5) & 0xFF), cases[i].grey_at_15, 8) << cases[i].spread;
        EXPECT_NEAR((int)(c.pixel(12, 5) & 0xFF), cases[i].grey_at_12, 8) << cases[i].spread;
    }
}

TEST(SvgRender, HostileScriptValuesNeverReachCairo) {
    auto image = load("<rect width='20' height='20' fill='red' stroke='blue'/>");
    auto s = refs(*image);
    Canvas c;
    s[0].set_stroke_width(-5);
    s[0].set_opacity(std::nanf(""));
    image->draw(c.cr());
    s[0].set_stroke_width(std::nanf(""));
    s[0].set_opacity(7);
    image->draw(c.cr());
    EXPECT_EQ(cairo_status(c.cr()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(c.pixel(10, 10), RED);
}

TEST(SvgHitTest, Cases) {
    auto image = load(
        "<rect id='square' width='30' height='30' fill='none' stroke='red'/>"               // 0: no fill, no inside
        "<path id='open' d='M0 0 L30 0 L30 30'/>"                                           // 1: open triangle
        "<path id='closed' d='M0 0 L30 0 L30 30 Z'/>"                                       // 2
        "<path id='diamond' d='M15 0 L30 15 L15 30 L0 15 Z'/>"                              // 3: vertices on rays
        "<rect id='thin' y='3' width='9' height='3'/>"                                      // 4: heights of 3 px
        "<path id='ring' fill-rule='evenodd' d='M0 0 H30 V30 H0 Z M10 10 H20 V20 H10 Z'/>"  // 5
        "<circle id='disc' cx='15' cy='15' r='15'/>"                                        // 6
        "<path id='wound' d='M0 0 H30 V30 H0 Z M10 10 H20 V20 H10 Z'/>"                     // 7: nonzero, same turn
        "<path id='counter' d='M0 0 H30 V30 H0 Z M10 10 V20 H20 V10 Z'/>"                   // 8: nonzero, turned back
        "<line id='line' x2='30' y2='30' stroke='red'/>"                                    // 9: a line has no inside
        "<path id='open2' d='M10 10 L90 10 L50 90'/>",                                      // 10
        "width='100' height='100'");
    auto s = refs(*image);
    ASSERT_EQ(s.size(), 11u);
    struct Case {
        int shape;
        float x, y;
        bool inside;
    };
    const Case cases[] = {
        {0, 15, 15, false},
        {0, 10, 0, false},
        // The open path is closed as its fill is.
        {1, 20, 10, true},
        {1, 5, 10, false},
        {1, 29, 2, true},
        {2, 20, 10, true},
        {2, 5, 10, false},
        {10, 15, 80, false},
        {10, 50, 50, true},
        {10, 20, 11, true},
        {10, 85, 15, true},
        // Rays through a vertex: passing through it (5,15) and touching it (15,0 row).
        {3, 5, 15, true},
        {3, 25, 15, true},
        {3, 2, 15, true},
        {3, 15, 15, true},
        {3, 4, 2, false},
        {3, 15, 1, true},
        {3, 31, 15, false},
        {4, 4, 4.5f, true},
        {4, 4, 3, true},
        {4, 4, 6.5f, false},
        {4, 10, 4.5f, false},
        {5, 5, 5, true},
        {5, 15, 15, false},
        {5, 5, 10, true},
        {5, 15, 9, true},
        {6, 15, 15, true},
        {6, 2, 2, false},
        {6, 15, 1, true},
        {6, 29, 15, true},
        {7, 5, 5, true},
        {7, 15, 15, true},
        {8, 5, 5, true},
        {8, 15, 15, false},
        {9, 15, 15, false},
        {9, 20, 10, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s[c.shape].hit_test(c.x, c.y), c.inside) << s[c.shape].id() << " at " << c.x << "," << c.y;
    // A fill turned off by a script takes the inside away; turned on, it is back.
    s[2].set_fill_type(SVG_PAINT_NONE);
    EXPECT_FALSE(s[2].hit_test(20, 10));
    s[2].set_fill_type(SVG_PAINT_COLOR);
    s[2].set_opacity(0);
    EXPECT_TRUE(s[2].hit_test(20, 10));  // invisible is not unfilled
}

// Where draw covers a pixel fully, the hit test at its centre says inside;
// where it leaves a pixel untouched, outside. Each shape is drawn alone.
TEST(SvgHitTest, AgreesWithTheDrawnPixels) {
    const char* shapes[] = {
        "<path d='M4 4 L60 8 L30 60'/>",                   // open triangle
        "<path d='M32 2 L50 60 L2 24 L62 24 L14 60 Z'/>",  // five-point star, nonzero
        "<path fill-rule='evenodd' d='M32 2 L50 60 L2 24 L62 24 L14 60 Z'/>",
        "<path d='M8 8 C60 0 60 64 8 56 C30 40 30 20 8 8'/>",  // curves
        "<path d='M4 4 H60 V60 H4 Z M20 20 V44 H44 V20 Z'/>",  // ring, inner square turned back
        "<path d='M4 32 A28 20 30 1 1 60 32 M20 32 A12 12 0 0 0 44 32' fill-rule='evenodd'/>",
        "<g transform='translate(32 32) rotate(30) scale(1.5 0.7)'><rect x='-20' y='-20' width='40' height='40'"
        " rx='8'/></g>",
        "<clipPath id='c'><circle cx='32' cy='32' r='20'/></clipPath><rect width='64' height='40'"
        " clip-path='url(#c)'/>",
        "<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='0.5' height='1'/>"
        "<rect y='0.5' width='1' height='0.5'/></clipPath><g clip-path='url(#c)'><circle cx='32' cy='32'"
        " r='28'/></g>",
        "<svg x='10' y='10' width='30' height='30' viewBox='0 0 10 10'><circle cx='10' cy='10' r='8'/></svg>",
        // Painted only by strokes: no inside.
        "<line x1='4' y1='4' x2='60' y2='60' stroke='black' stroke-width='8'/>",
        "<rect x='8' y='8' width='48' height='48' fill='none' stroke='black' stroke-width='8'/>",
    };
    for (const char* body : shapes) {
        SCOPED_TRACE(body);
        auto image = load(body, "width='64' height='64'");
        ASSERT_TRUE(image->first_shape());
        SVGShape shape(image->first_shape());
        Canvas c(64, 64);
        image->draw(c.cr());
        int inside = 0, outside = 0;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++) {
                uint32_t alpha = c.pixel(x, y) >> 24;
                bool fill_covers = alpha == 255 && !std::strstr(body, "stroke");
                if (fill_covers || alpha == 0) {
                    bool hit = shape.hit_test(x + 0.5f, y + 0.5f);
                    EXPECT_EQ(hit, fill_covers) << "at " << x << "," << y;
                    (hit ? inside : outside)++;
                }
            }
        EXPECT_GT(outside, 0);
        if (!std::strstr(body, "stroke")) {
            EXPECT_GT(inside, 100);
        }
    }
}

TEST(SvgPaintKind, NamesAndParsing) {
    const char* names[] = {"none", "color", "linear-gradient", "radial-gradient"};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(paint_kind_name(i), names[i]);
        SvgPaintKind k;
        ASSERT_TRUE(parse_paint_kind(names[i], k));
        EXPECT_EQ(k, i);
    }
    EXPECT_STREQ(paint_kind_name(4), "<unknown>");
    SvgPaintKind k;
    EXPECT_FALSE(parse_paint_kind("Color", k));
    EXPECT_FALSE(parse_paint_kind("", k));
}

}  // namespace
