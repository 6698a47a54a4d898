// SVGImage drawing on real cairo surfaces (pixels read back), SVGShape
// overrides seen at the next draw, and hit tests.
#include "SVG.h"
#include "SVGShape.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<SVGImage> load(const std::string& body, const char* size = "width='40' height='40'") {
    std::string text = std::string("<svg xmlns='http://www.w3.org/2000/svg' ") + size + ">" + body + "</svg>";
    return std::unique_ptr<SVGImage>(load_svg_image(reinterpret_cast<const uint8_t*>(text.data()), (uint32_t)text.size()));
}

std::vector<SVGShape> refs(const SVGImage& image) {
    std::vector<SVGShape> out;
    for (SvgShape* s = image.first_shape(); s; s = s->next) out.emplace_back(s);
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
        const unsigned char* row = cairo_image_surface_get_data(m_surface) + y * cairo_image_surface_get_stride(m_surface);
        return reinterpret_cast<const uint32_t*>(row)[x];
    }

private:
    cairo_surface_t* m_surface;
    cairo_t* m_cr;
};

constexpr uint32_t RED = 0xFFFF0000, BLUE = 0xFF0000FF, LIME = 0xFF00FF00, CLEAR = 0;

TEST(SvgRender, FillThenStrokeOnTheSamePath) {
    auto image = load("<rect x='10' y='10' width='20' height='20' fill='red' stroke='blue' stroke-width='4'/>"
                      "<rect x='2' y='2' width='4' height='4' fill='none' stroke='lime' stroke-width='2'/>");
    Canvas c;
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(20, 20), RED);
    EXPECT_EQ(c.pixel(10, 20), BLUE);   // the stroke covers the fill's edge
    EXPECT_EQ(c.pixel(8, 20), BLUE);
    EXPECT_EQ(c.pixel(2, 4), LIME);
    EXPECT_EQ(c.pixel(4, 4), CLEAR);   // stroked only, not filled
    // The second shape painted last: its source and width stay on the context.
    EXPECT_DOUBLE_EQ(cairo_get_line_width(c.cr()), 2);
    EXPECT_FALSE(cairo_has_current_point(c.cr()));
}

TEST(SvgRender, EvenOddAlwaysAndStateLeftOnTheContext) {
    auto image = load("<path fill-rule='nonzero' fill='blue' d='M0 0 H30 V30 H0 Z M10 10 H20 V20 H10 Z'/>");
    Canvas c;
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(5, 5), BLUE);
    EXPECT_EQ(c.pixel(15, 15), CLEAR);  // the overlap is a hole
    EXPECT_EQ(cairo_get_fill_rule(c.cr()), CAIRO_FILL_RULE_EVEN_ODD);
    // A caller filling without setting a source paints with the last shape's.
    cairo_rectangle(c.cr(), 32, 32, 6, 6);
    cairo_fill(c.cr());
    EXPECT_EQ(c.pixel(35, 35), BLUE);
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
    auto image = load("<linearGradient id='g'><stop offset='0' stop-color='red'/><stop offset='1' stop-color='red'/>"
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

TEST(SvgRender, OverridesShowAtTheNextDraw) {
    auto image = load("<rect id='a' width='20' height='20' fill='none'/>"
                      "<rect id='b' x='20' width='20' height='20' fill='red'/>");
    auto s = refs(*image);
    ASSERT_EQ(s.size(), 2u);
    Canvas c;
    // A colour on a paint of kind none shows nothing until the kind is colour.
    s[0].set_fill_color(0, 0, 255, 255);
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(10, 10), CLEAR);
    s[0].set_fill_type(PAINT_COLOR);
    s[1].set_opacity(0);
    c.clear();
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(10, 10), BLUE);
    EXPECT_EQ(c.pixel(30, 10), CLEAR);
    s[1].set_opacity(1);
    s[1].set_stroke_type(PAINT_COLOR);
    s[1].set_stroke_color(0, 255, 0, 255);
    s[1].set_stroke_width(10);
    c.clear();
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(21, 10), LIME);
    EXPECT_EQ(c.pixel(30, 10), RED);
    EXPECT_FLOAT_EQ(s[1].get_stroke_width(), 10);
}

TEST(SvgRender, ColourAndGradientAreKeptApart) {
    auto image = load("<radialGradient id='g' spreadMethod='reflect'><stop offset='0' stop-color='lime'/>"
                      "<stop offset='1' stop-color='lime'/></radialGradient>"
                      "<rect width='20' height='20' fill='url(#g)'/><rect x='20' width='20' height='20'/>");
    auto s = refs(*image);
    Canvas c;
    EXPECT_EQ(s[0].get_fill_type(), PAINT_RADIAL_GRADIENT);
    uint8_t rgba[4];
    s[0].get_fill_color(rgba);
    EXPECT_EQ(std::vector<int>(rgba, rgba + 4), (std::vector<int>{0, 0, 0, 255}));
    // A colour set on the gradient paint neither draws nor loses the gradient.
    s[0].set_fill_color(0, 0, 255, 255);
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(10, 10), LIME);
    s[0].set_fill_type(PAINT_COLOR);
    c.clear();
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(10, 10), BLUE);
    s[0].set_fill_type(PAINT_RADIAL_GRADIENT);
    c.clear();
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(10, 10), LIME);
    s[0].get_fill_color(rgba);
    EXPECT_EQ(rgba[2], 255);
    // A gradient kind on a paint that never had a gradient draws nothing.
    s[1].set_fill_type(PAINT_LINEAR_GRADIENT);
    c.clear();
    image->draw(c.cr());
    EXPECT_EQ(c.pixel(30, 10), CLEAR);
    EXPECT_EQ(c.pixel(10, 10), LIME);
}

TEST(SvgRender, GradientSpreadBecomesThePatternExtend) {
    const char* spreads[] = {"pad", "reflect", "repeat"};
    const cairo_extend_t extends[] = {CAIRO_EXTEND_PAD, CAIRO_EXTEND_REFLECT, CAIRO_EXTEND_REPEAT};
    for (int i = 0; i < 3; i++) {
        auto image = load(std::string("<linearGradient id='g' spreadMethod='") + spreads[i] +
                          "'><stop offset='0'/><stop offset='1' stop-color='white'/></linearGradient>"
                          "<rect width='10' height='10' fill='url(#g)'/>");
        Canvas c;
        image->draw(c.cr());
        cairo_pattern_t* source = cairo_get_source(c.cr());
        ASSERT_EQ(cairo_pattern_get_type(source), CAIRO_PATTERN_TYPE_LINEAR);
        EXPECT_EQ(cairo_pattern_get_extend(source), extends[i]) << spreads[i];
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
        "<rect id='square' width='30' height='30' fill='none'/>"           // 0: fill none still hits
        "<path id='open' d='M0 0 L30 0 L30 30'/>"                           // 1: open triangle
        "<path id='closed' d='M0 0 L30 0 L30 30 Z'/>"                       // 2
        "<path id='diamond' d='M15 0 L30 15 L15 30 L0 15 Z'/>"              // 3: vertices on rays
        "<rect id='thin' y='3' width='9' height='3'/>"                      // 4: heights of 3 px
        "<path id='ring' d='M0 0 H30 V30 H0 Z M10 10 H20 V20 H10 Z'/>"      // 5
        "<circle id='disc' cx='15' cy='15' r='15'/>",                        // 6
        "width='40' height='40'");
    auto s = refs(*image);
    ASSERT_EQ(s.size(), 7u);
    struct Case {
        int shape;
        float x, y;
        bool inside;
    };
    const Case cases[] = {
        {0, 15, 15, true},  {0, 10, 0, true},   {0, 10, -1, false}, {0, 31, 15, false},
        {0, 30, 30, false}, {0, 15, 30, false},
        // The open path counts only its two stored segments.
        {1, 20, 10, true},  {1, 5, 10, true},   {2, 20, 10, true},  {2, 5, 10, false},
        // Rays through a vertex: passing through it (5,15) and touching it (15,0 row).
        {3, 5, 15, true},   {3, 25, 15, true},  {3, 2, 15, true},   {3, 15, 15, true},
        {3, 4, 2, false},   {3, 15, 1, true},
        {4, 4, 4.5f, true}, {4, 4, 3, true},    {4, 4, 6.5f, false},
        {5, 5, 5, true},    {5, 15, 15, false}, {5, 5, 10, true},   {5, 15, 9, true},
        {6, 15, 15, true},  {6, 2, 2, false},   {6, 15, 1, true},   {6, 29, 15, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(s[c.shape].hit_test(c.x, c.y), c.inside) << s[c.shape].id() << " at " << c.x << "," << c.y;
    // The open triangle's fill still covers only the closed triangle.
    Canvas canvas;
    image->draw(canvas.cr());
    EXPECT_EQ(canvas.pixel(5, 10) >> 24, 0xFFu);  // painted by the later ring and disc
    auto open_only = load("<path d='M0 0 L30 0 L30 30'/>");
    Canvas c2;
    open_only->draw(c2.cr());
    EXPECT_EQ(c2.pixel(20, 10) >> 24, 0xFFu);
    EXPECT_EQ(c2.pixel(5, 10), CLEAR);
}

TEST(SvgPaintKind, NamesAndParsing) {
    const char* names[] = {"none", "color", "linear-gradient", "radial-gradient"};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(paint_kind_name(i), names[i]);
        PaintKind k;
        ASSERT_TRUE(parse_paint_kind(names[i], k));
        EXPECT_EQ(k, i);
    }
    EXPECT_STREQ(paint_kind_name(4), "<unknown>");
    PaintKind k;
    EXPECT_FALSE(parse_paint_kind("Color", k));
    EXPECT_FALSE(parse_paint_kind("", k));
}

}  // namespace
