// Bad and hostile input: every document parses (or keeps what came before
// the damage), draws and hit-tests without a crash, and no number that is
// not finite reaches the model.
#include "svg/SVG.h"
#include "svg/SVGShape.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using namespace talvik;

namespace {

// The body goes in unescaped, so broken markup reaches the parser as written. The xlink prefix is
// declared here for the cases that use xlink:href. Cases that need their own prolog, or no valid
// root at all, don't go through this function.
std::string svg(const std::string& body) {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='50' "
           "height='50'>" +
           body + "</svg>";
}

// Gives an empty string when n is zero or negative.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// Walks the linked list of shapes and stops at the first infinite or NaN value in the bounds,
// stroke width, opacity, path points or gradient transforms. An image without shapes passes.
bool finite_model(const SVGImage& image) {
    for (const SvgShape* s = image.first_shape(); s; s = s->next) {
        for (float b : s->bounds)
            if (!std::isfinite(b))
                return false;
        if (!std::isfinite(s->stroke_width) || !std::isfinite(s->opacity))
            return false;
        for (const SvgPath& p : s->paths)
            for (float v : p.pts)
                if (!std::isfinite(v))
                    return false;
        // The gradient pointer is null for a paint without one, so it is tested before its
        // transform is read.
        for (const SvgPaint* paint : {&s->fill, &s->stroke})
            if (paint->gradient)
                for (float v : paint->gradient->xform)
                    if (!std::isfinite(v))
                        return false;
    }
    return true;
}

struct Case {
    // Shown with each failure through SCOPED_TRACE, since the assertions themselves do not name
    // the case.
    const char* name;
    // The whole document, not just a body. Its length is passed on separately, so it needs no
    // terminator and may be empty.
    std::string text;
    int shapes;  // expected shape count, or -1 when any count will do
};

TEST(SvgHostileInput, SurvivesAndStaysFinite) {
    // A count tells what must survive the damage. "drawing before moveto" expects 0, as a path
    // without a starting point gives no shape; "href cycles" expects 2, the two rects, as the uses
    // that lead back to themselves add nothing. In "entity expansion" each entity repeats the one
    // before it ten times: a is 10 characters, b 100 and h 10^8, so the id with ten h would grow
    // to 10^9 characters if it were expanded in full.
    const Case cases[] =
        {
            {"rgb( then %", svg("<rect width='5' height='5' fill='rgb(" + std::string(5000, '%') + "'/>"), 1},
            {"rgb(10%", svg("<rect width='5' height='5' fill='rgb(10%'/><stop stop-color='rgb(1,2'/>"), 1},
            {"url( unclosed", svg("<rect width='5' height='5' fill='url(#abc'/>"), 1},
            {"empty styles",
             svg("<rect width='5' height='5' style=''/><rect width='5' height='5' style='   '/>"
                 "<rect width='5' height='5' style='fill'/><rect width='5' height='5' style=';;:;'/>"
                 "<rect width='5' height='5' style='fill:red'/><style>rect{fill</style>"),
             5},
            {"transform arguments",
             svg("<rect width='5' height='5' transform='scale(1 2 3)'/>"
                 "<rect width='5' height='5' transform='scale()'/>"
                 "<rect width='5' height='5' transform='rotate(45 10)'/>"
                 "<rect width='5' height='5' transform='matrix(1 2 3)'/>"
                 "<rect width='5' height='5' transform='translate'/>"
                 "<rect width='5' height='5' transform='skewX(90)'/>"),
             5},  // the last one is out of range
            {"drawing before moveto", svg("<path d='L 10 10 Z'/><path d='Z'/><path d='C1 2 3 4 5 6'/>"), 0},
            {"arc radii",
             svg("<path d='M0 0 A0 0 0 0 1 10 10'/><path d='M0 0 A1e999 5 0 0 1 10 10'/>"
                 "<path d='M0 0 Anan 5 0 0 1 10 10'/><path d='M0 0 A-5 -5 0 1 1 10 0'/>"
                 "<path d='M0 0 A1e-300 1e-300 0 1 1 10 0'/>"),
             -1},
            {"long numbers",
             svg("<rect x='0." + std::string(400, '1') + "' width='" + std::string(300, '9') +
                 "' height='5e-99999'/><path d='M0 0 L1e400 0 L1e-400 5 L" + std::string(500, '7') +
                 " 0'/><circle r='1e38' cx='-1e38'/>"),
             -1},
            {"href cycles",
             svg("<linearGradient id='a' xlink:href='#b'/><linearGradient id='b' xlink:href='#a'/>"
                 "<radialGradient id='c' xlink:href='#c'/><rect width='5' height='5' fill='url(#a)'/>"
                 "<rect width='5' height='5' fill='url(#c)'/><g id='u'><use xlink:href='#u'/></g>"
                 "<use id='v' xlink:href='#w'/><use id='w' xlink:href='#v'/>"),
             2},
            {"10000 nested groups",
             svg(repeat("<g>", 10000) + "<rect width='5' height='5'/>" + repeat("</g>", 10000) +
                 "<rect width='5' height='5'/>"),
             -1},
            {"use explosion",
             svg("<rect id='r0' width='1' height='1'/>" +
                 [] {
        // Each group uses the one before it twice, so the number of rects doubles at every step:
        // r1 stands for 2, r2 for 4 and r29 for 2^29 = 536870912. A short text thus asks for far
        // more shapes than could sensibly be built.
        std::string s;
        // Starts at 1 because r0 is the plain rect written before this text; every reference
        // points back to an id that is already defined.
        for (int i = 1; i < 30; i++)
            s += "<g id='r" + std::to_string(i) + "'><use xlink:href='#r" + std::to_string(i - 1) +
                 "'/><use xlink:href='#r" + std::to_string(i - 1) + "'/></g>";
        return s;
             }()),
             -1},
            {"huge geometry",
             svg("<rect width='1e30' height='1e30' stroke='red' stroke-width='1e30'/>"
                 "<line x2='1e8' y2='1e8' stroke='red' stroke-width='1e7'/>"),
             -1},
            {"singular transforms",
             svg("<linearGradient id='g'><stop/><stop offset='1'/></linearGradient>"
                 "<rect width='5' height='5' fill='url(#g)' transform='scale(0)'/>"
                 "<rect width='5' height='5' fill='url(#g)' transform='matrix(1 1 1 1 0 0)'/>"
                 "<linearGradient id='h' gradientTransform='scale(0)'><stop/></linearGradient>"
                 "<rect width='5' height='5' fill='url(#h)'/>"),
             3},
            {"gradients with 0 or 1 stop",
             svg("<linearGradient id='z'/><radialGradient id='o'><stop/></radialGradient>"
                 "<rect width='5' height='5' fill='url(#z)'/>"
                 "<rect width='5' height='5' fill='url(#o)'/>"),
             2},
            {"long ids",
             svg("<g id='" + std::string(1000, 'g') + "'><rect width='5' height='5' id='" + std::string(500, 'r') +
                 "'/></g>"),
             1},
            {"entity expansion",
             "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY a 'aaaaaaaaaa'>"
             "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'><!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
             "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'><!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>"
             "<!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'><!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'>"
             "<!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'>]>"
             "<svg xmlns='http://www.w3.org/2000/svg'><rect width='5' height='5'/>"
             "<rect id='&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;' width='5' height='5'/></svg>",
             -1},
            {"external entity",
             "<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>"
             "<svg xmlns='http://www.w3.org/2000/svg'><rect id='&x;' width='5' height='5'/></svg>",
             -1},
            {"not xml", "\x01\x02\xff<<<>>>", 0},
            {"empty", "", 0},
            {"stop outside gradient and stray end tags", svg("<stop offset='1'/></g><rect width='5' height='5'/>"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Owned by a unique_ptr so that the image is also freed when the assertion below leaves
        // the test early.
        std::unique_ptr<SVGImage> image(
            load_svg_image(reinterpret_cast<const uint8_t*>(c.text.data()), (uint32_t)c.text.size()));
        // Even the empty text and the bytes that are not XML must give an image, one with no
        // shapes, and not null.
        ASSERT_TRUE(image);
        // Comes before hit-testing and drawing, so that a bad number is reported even if it goes
        // on to crash one of them.
        EXPECT_TRUE(finite_model(*image));
        int count = 0;
        // The count advances together with the pointer, so after the loop it is the length of the
        // list.
        for (SvgShape* s = image->first_shape(); s; s = s->next, count++) {
            SVGShape shape(s);
            // The results of both hit tests are ignored: the right answer differs from case to
            // case, and what matters is that the call returns.
            shape.hit_test(1, 1);
            // This point is taken from the shape's own bounds, so a shape with coordinates near
            // 1e30 is also probed at its own scale and not just near the origin.
            shape.hit_test(s->bounds[2], (s->bounds[1] + s->bounds[3]) / 2);
            // The "long ids" case has ids of 500 and 1000 characters, so this holds only if they
            // are cut.
            EXPECT_LE(std::strlen(shape.id()), 63u);
        }
        if (c.shapes >= 0) {
            EXPECT_EQ(count, c.shapes);
        }
        // The same 50 x 50 as the size that svg() declares.
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 50, 50);
        cairo_t* cr = cairo_create(surface);
        image->draw(cr);
        // A cairo context keeps its first error, so one check after drawing covers every call made
        // on it. A matrix that cannot be inverted, as from scale(0), would set such an error if it
        // were handed to cairo.
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
}

}  // namespace
