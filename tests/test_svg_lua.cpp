// The "Talvik.SVGImage" and "Talvik.SVGShape" scripting objects, through the
// real scripting host with an archive holding the SVG files.
#include "tests/test_cairo_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// Three squares of 10 x 10 side by side, so x = 5, 15 and 25 at y = 5 fall in the middle of one
// each. The second has no id of its own and is expected to report that of its group; the third has
// none at all. Both stops of the gradient are lime, so its colour is the same at every point.
// broken.svg breaks off inside a tag on its second line.
const std::map<std::string, std::string> FILES = {
    {"three.svg",
     "<svg xmlns='http://www.w3.org/2000/svg' width='30' height='10'>"
     "<rect id='back' width='10' height='10' fill='red'/>"
     "<g id='group'><rect x='10' width='10' height='10' fill='none' stroke='blue'/></g>"
     "<linearGradient id='g'><stop offset='0' stop-color='lime'/><stop offset='1' stop-color='lime'/></linearGradient>"
     "<rect x='20' width='10' height='10' fill='url(#g)'/></svg>"},
    {"broken.svg", "<svg xmlns='http://www.w3.org/2000/svg'><rect width='5' height='5'/>\n<rect"},
};

// Every test gets a fixture of its own and so a new script host. A test may therefore release,
// recolour or drop the objects without touching the next one.
class SvgLuaTest : public testing::Test {
protected:
    SvgLuaTest() : host({}, FILES) {}
    void SetUp() override {
        ASSERT_TRUE(host.run(CAIRO_TEST_PRELUDE)) << host.error();
        // img and shapes are globals on purpose: a local would be gone when this chunk ends, and
        // the tests use both from later chunks.
        ASSERT_TRUE(host.run("img = application:load_svg('three.svg') shapes = img:create_shape_refs()"))
            << host.error();
    }
    std::string eval(const std::string& code) { return host.eval(code); }

    ScriptHost host;
};

TEST_F(SvgLuaTest, ImageSizeShapesAndDrawing) {
    EXPECT_EQ(eval("return img:get_width() .. 'x' .. img:get_height()"), "30x10");
    EXPECT_EQ(eval("return #shapes"), "3");
    // The third id is an empty string, hence the comma at the end.
    EXPECT_EQ(eval("return shapes[1]:id() .. ',' .. shapes[2]:id() .. ',' .. shapes[3]:id()"), "back,group,");
    // Joined without separators: "color", "none" and "linear-gradient".
    EXPECT_EQ(eval("return shapes[1]:get_fill_type() .. shapes[2]:get_fill_type() .. shapes[3]:get_fill_type()"),
              "colornonelinear-gradient");
    EXPECT_EQ(eval("return shapes[2]:get_stroke_type()"), "color");
    // Each pixel is eight hex digits with alpha first: opaque red, then nothing, then opaque lime.
    // The middle one is empty because the second square has only a stroke, which runs along its
    // edge and does not reach the centre.
    EXPECT_EQ(eval("local s, cr = canvas(30, 10) img:draw(cr) return px(s, 5, 5) .. px(s, 15, 5) .. px(s, 25, 5)"),
              "ffff000000000000ff00ff00");
    // New objects on every call, sharing the same shape data.
    EXPECT_EQ(eval("local again = img:create_shape_refs() again[1]:set_opacity(0.25)"
                   " return again[1] ~= shapes[1] and shapes[1]:get_opacity()"),
              "0.25");
    // A document that is not well-formed keeps what came before the damage.
    std::string log =
        capture_log([&] { EXPECT_EQ(eval("return #application:load_svg('broken.svg'):create_shape_refs()"), "1"); });
    // The line number comes from the newline in broken.svg, just before the unfinished tag.
    EXPECT_NE(log.find("XML error at line 2"), std::string::npos) << log;
}

// The document lives while any shape object of it lives, also after the
// image object was released by hand.
TEST_F(SvgLuaTest, ShapesKeepTheirDocumentAfterTheImageIsReleased) {
    // The second call checks that releasing an object twice does no harm.
    ASSERT_TRUE(host.run("img:__gc() img:__gc()")) << host.error();
    // A released image must raise a Lua error, and not go on to read the document.
    EXPECT_FALSE(host.run("img:get_width()"));
    EXPECT_NE(host.error().find("object has been released"), std::string::npos) << host.error();
    // Another document loaded in between must not show through the old shapes.
    ASSERT_TRUE(host.run("other = application:load_svg('broken.svg'):create_shape_refs() collectgarbage()"))
        << host.error();
    // Writes as well as reads through the old shapes. The colour is set with three values, so the
    // 255 read back is the default alpha.
    EXPECT_EQ(eval("shapes[1]:set_fill_color(1, 2, 3) return shapes[1]:id() .. ',' .. shapes[2]:id()"
                   " .. ',' .. table.concat({shapes[1]:get_fill_color_ub()}, ' ')"
                   " .. ',' .. tostring(shapes[1]:hit_test(5, 5))"),
              "back,group,1 2 3 255,true");
    // Dropping every shape frees the document (the leak check sees it otherwise).
    EXPECT_TRUE(host.run("shapes[1]:__gc() shapes = nil collectgarbage() collectgarbage()")) << host.error();
}

TEST_F(SvgLuaTest, OverridesShowAtTheNextDraw) {
    // All the changes are made before the single draw. The expected pixels are opaque blue for the
    // first square, opaque green from {g = 1} for the second, and an empty pixel for the third,
    // whose fill is off.
    EXPECT_EQ(eval("local s, cr = canvas(30, 10)"
                   " shapes[1]:set_fill_color(0, 0, 255) shapes[2]:set_fill_type('color')"
                   " shapes[2]:set_fill_color({g = 1}) shapes[3]:set_fill_type('none')"
                   " shapes[1]:set_stroke_width(0) img:draw(cr)"
                   " return px(s, 5, 5) .. px(s, 15, 5) .. px(s, 25, 5)"),
              "ff0000ffff00ff0000000000");
    // Setting the type to 'none' must not discard the gradient: switching back brings the lime
    // fill again without naming any stops.
    EXPECT_EQ(eval("shapes[3]:set_fill_type('linear-gradient') local s, cr = canvas(30, 10) img:draw(cr)"
                   " return px(s, 25, 5)"),
              "ff00ff00");
    EXPECT_EQ(eval("return shapes[1]:get_stroke_width()"), "0");
}

TEST_F(SvgLuaTest, ColourArguments) {
    struct Case {
        // Pasted between the parentheses of the setter call, so it can hold any Lua argument list,
        // even an empty one.
        const char* args;
        const char* rgba;  // or the error text
    };
    // Fractions are multiplied by 255, cut to whole numbers and reduced to their low 8 bits, not
    // clamped: 0.5 gives 127.5 and so 127, 1.5 gives 382 and so 382 - 256 = 126, and -0.5 gives
    // -127 and so 129. Bytes wrap the same way, 256 to 0 and 300 to 44. A missing colour component
    // is 0 and a missing alpha 255. Only named fields count, so {255, 128, 0} is opaque black.
    const Case cases[] = {
        {"255, 0, 0", "255,0,0,255"},
        {"255, 0, 0, nil", "255,0,0,255"},
        {"1, 2, 3, 4", "1,2,3,4"},
        {"256, 0, 0", "0,0,0,255"},
        {"'12', 0, 0", "12,0,0,255"},
        {"{r = 1, g = 0.5}", "255,127,0,255"},
        {"{r_byte = 10, a = 0}", "10,0,0,0"},
        {"{r = 1.5}", "126,0,0,255"},
        {"{255, 128, 0}", "0,0,0,255"},
        {"{r = -0.5, b_byte = 300}", "129,0,44,255"},
        {"{r = 1e300}", "0,0,0,255"},
        // bytes are the low 8 bits, beyond 32 bits too
        {"2^40 + 7, 2^33 + 8, -2^40 + 9, 2^32 + 10", "7,8,9,10"},
        {"{r_byte = 2^40 + 11}", "11,0,0,255"},
        {"'red'", "Pass color as byte r,g,b,a args or table {r,g,b,a}/{r_byte,g_byte,b_byte,a_byte}"},
        {"true", "Pass color as byte r,g,b,a args or table {r,g,b,a}/{r_byte,g_byte,b_byte,a_byte}"},
        {"", "Pass color as byte r,g,b,a args or table {r,g,b,a}/{r_byte,g_byte,b_byte,a_byte}"},
        {"{r = 'x'}", "color component r should be a number"},
        {"{g_byte = true}", "color component g_byte should be a number"},
        {"{a = {}}", "color component a should be a number"},
        {"1, 2", "bad argument #3"},
        {"1, 2, 3, 'x'", "bad argument #4"},
    };
    for (const char* setter : {"fill", "stroke"}) {
        for (const Case& c : cases) {
            // Starts each case from a colour that no successful row expects, so a setter that does
            // nothing cannot pass, and a failed call can be seen to have changed nothing.
            ASSERT_TRUE(host.run(std::string("shapes[1]:set_") + setter + "_color(9, 9, 9, 9)")) << host.error();
            std::string call = std::string("shapes[1]:set_") + setter + "_color(" + c.args + ")";
            std::string get = std::string("return table.concat({shapes[1]:get_") + setter + "_color_ub()}, ',')";
            // The first character tells the two kinds of row apart: colours begin with a digit,
            // error texts with a letter. A new error text must keep to that, or it would be
            // compared as a colour.
            if (std::isdigit((unsigned char)c.rgba[0])) {
                EXPECT_TRUE(host.run(call)) << call << ": " << host.error();
                EXPECT_EQ(eval(get), c.rgba) << call;
            } else {
                EXPECT_FALSE(host.run(call)) << call;
                EXPECT_NE(host.error().find(c.rgba), std::string::npos) << call << ": " << host.error();
                // A failed call leaves the colour as it was.
                EXPECT_EQ(eval(get), "9,9,9,9") << call;
            }
        }
    }
}

TEST_F(SvgLuaTest, Errors) {
    // Each pair is a piece of Lua and a part of the message it must raise. The calls with a dot
    // instead of a colon pass an object of the other class as self, to show that the methods check
    // its type. Type names are matched with their case, so 'Color' is refused.
    expect_errors(host, {
                            {"application:load_svg('missing.svg')", "Could not open file missing.svg"},
                            {"shapes[1]:set_fill_type('Color')", "Unrecognized fill type: 'Color'"},
                            {"shapes[1]:set_stroke_type('gradient')", "Unrecognized stroke type: 'gradient'"},
                            {"img:draw(42)", "bad argument #1"},
                            {"shapes[1].id(img)", "Talvik.SVGShape expected"},
                            {"img.get_width(shapes[1])", "Talvik.SVGImage expected"},
                            {"shapes[1]:hit_test(1)", "bad argument #2"},
                        });
    // The refused 'Color' above must leave the fill type as it was.
    EXPECT_EQ(eval("return shapes[1]:get_fill_type()"), "color");
}

TEST_F(SvgLuaTest, HitTests) {
    // The answers are joined in order: the centre is inside, the corner (10, 10) is already
    // outside, and so is x = 11. The string '5' is accepted as a number, as is usual in Lua.
    EXPECT_EQ(eval("return tostring(shapes[1]:hit_test(5, 5)) .. tostring(shapes[1]:hit_test(10, 10))"
                   " .. tostring(shapes[1]:hit_test(11, 5)) .. tostring(shapes[3]:hit_test(25, '5'))"
                   " .. tostring(shapes[2]:hit_test(15, 5))"),
              "truefalsefalsetruefalse");  // the stroked-only shape has no inside
}

TEST_F(SvgLuaTest, ShapesKeepTheirImageAlive) {
    // Only the third shape is kept, so the image and the other shapes are garbage by the time of
    // the collections. The second collection is there because Lua runs an object's finaliser in
    // one cycle and frees its memory in a later one. The shape has no id, so the result is just
    // "true".
    EXPECT_EQ(eval("local s = application:load_svg('three.svg'):create_shape_refs()[3]"
                   " collectgarbage() collectgarbage()"
                   " s:set_fill_color(1, 2, 3) return s:id() .. tostring(s:hit_test(25, 5))"),
              "true");
    // Collecting everything runs both finalisers without harm.
    EXPECT_EQ(eval("img, shapes = nil, nil collectgarbage() collectgarbage() return 'ok'"), "ok");
}

}  // namespace
