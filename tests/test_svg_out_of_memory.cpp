// Memory running out anywhere in loading or drawing an SVG image: no
// exception may leave through expat's or Lua's C frames. The failing
// operator new walks n over every allocation that a load makes.
#include "svg/SVG.h"
#include "tests/support/FailingAllocations.h"
#include "tests/test_cairo_support.h"  // also releases the font caches at exit

#include <cairo.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace talvik;

namespace {

// Something of each kind the reader and builder make: namespaces, a style
// sheet, gradients, uses of a symbol, clips, group opacity, dashes.
const std::string DOCUMENT =
    "<svg:svg xmlns:svg='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='40'"
    " height='40' viewBox='0 0 20 20'>"
    "<svg:style>.a { fill: url(#g); stroke: red; stroke-dasharray: 1 2 } #b { opacity: 0.5 } rect { fill: blue }"
    "</svg:style>"
    "<svg:defs><svg:radialGradient id='g' fx='0.3'><svg:stop offset='0' stop-color='red'/>"
    "<svg:stop offset='1' stop-color='blue'/></svg:radialGradient>"
    "<svg:symbol id='s' viewBox='0 0 4 4'><svg:circle cx='2' cy='2' r='2' class='a'/></svg:symbol>"
    "<svg:clipPath id='c' clipPathUnits='objectBoundingBox'><svg:rect width='0.5' height='1'/>"
    "<svg:circle cx='0.5' cy='0.5' r='0.3'/></svg:clipPath></svg:defs>"
    "<svg:g id='b' clip-path='url(#c)'><svg:rect width='10' height='10'/><svg:use xlink:href='#s' x='5' y='5'"
    " width='8' height='8'/></svg:g><svg:path class='a' d='M1 1 L19 1 L10 19 Z' fill-rule='evenodd'/>"
    "</svg:svg>";

SVGImage* load(const std::string& text) {
    return load_svg_image(reinterpret_cast<const uint8_t*>(text.data()), (uint32_t)text.size());
}

void draw(const SVGImage& image) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
    cairo_t* cr = cairo_create(surface);
    image.draw(cr);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(SvgOutOfMemory, EveryAllocationOfALoadMayFail) {
    long before = g_allocations;
    SVGImage* full = load(DOCUMENT);
    long needed = g_allocations - before;
    ASSERT_TRUE(full);
    ASSERT_GT(needed, 50);
    delete full;
    int failed = 0, loaded = 0;
    std::string log = capture_log([&] {
        for (long n = 0; n <= needed; n++) {
            g_fail_after = n;
            SVGImage* image = load(DOCUMENT);
            g_fail_after = -1;
            if (!image) {
                failed++;
                continue;
            }
            loaded++;
            draw(*image);
            delete image;
        }
    });
    EXPECT_GT(failed, 0);
    EXPECT_GT(loaded, 0);  // the last one has all it needs
    // Both while expat reads and while the document is built.
    EXPECT_NE(log.find("out of memory while reading"), std::string::npos);
    EXPECT_NE(log.find("out of memory while building"), std::string::npos);
}

TEST(SvgOutOfMemory, DrawingWithoutMemoryDrawsNothingAndKeepsTheContext) {
    SVGImage* image = load(DOCUMENT);
    ASSERT_TRUE(image);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
    cairo_t* cr = cairo_create(surface);
    cairo_set_line_width(cr, 7);
    std::string log = capture_log([&] {
        g_fail_after = 0;
        image->draw(cr);
        g_fail_after = -1;
    });
    EXPECT_NE(log.find("the image is not drawn"), std::string::npos) << log;
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_get_line_width(cr), 7);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    delete image;
}

// Through the scripting interface: the load either succeeds or raises its
// documented error, whichever allocation fails.
int fail_allocations_after(lua_State* L) {
    g_fail_after = (long)luaL_checkinteger(L, 1);
    return 0;
}

TEST(SvgOutOfMemory, LoadSvgRaisesItsError) {
    ScriptHost host({}, {{"art.svg", DOCUMENT}});
    lua_register(host.L(), "fail_allocations_after", fail_allocations_after);
    int raised = 0;
    std::string log = capture_log([&] {
        for (long n = 0; n < 400; n += 3) {
            std::string result = host.eval("fail_allocations_after(" + std::to_string(n) +
                                           ")"
                                           " local ok, err = pcall(application.load_svg, application, 'art.svg')"
                                           " fail_allocations_after(-1) return ok and 'ok' or err");
            if (result == "ok")
                continue;
            EXPECT_NE(result.find("Could not load SVG image art.svg"), std::string::npos) << n << ": " << result;
            raised++;
        }
    });
    EXPECT_GT(raised, 10);
}

}  // namespace
