// The Cairo module frame and the drawing context, through the real
// scripting host on real image surfaces.
#include "tests/test_cairo_support.h"

#include "lua/cairo/CairoLua.h"
#include "lua/cairo/CairoObject.h"

#include <cairo.h>

using namespace talvik;

// run() executes a script and eval() gives a script's result as text. Globals set by one call stay
// for the next in the same test, which is how s and cr reach the later checks.
TEST_F(CairoTest, ModuleFields) {
    EXPECT_EQ(eval("return Cairo._NAME"), "cairo");
    EXPECT_EQ(eval("return Cairo._VERSION"), "1.2");
    EXPECT_EQ(eval("return Cairo._CAIRO_VERSION"), cairo_version_string());
    EXPECT_EQ(eval("return Cairo.HAS_USER_FONT"), "true");
    EXPECT_EQ(eval("return Cairo.HAS_PNG_FUNCTIONS"), "false");
    EXPECT_EQ(eval("return Cairo.HAS_PDF_SURFACE or Cairo.HAS_PS_SURFACE or Cairo.HAS_SVG_SURFACE"), "false");
    EXPECT_EQ(eval("return Cairo.BYTE_ORDER"), "bgra");
    // Counting the functions makes the test fail when one is added to the module or removed from
    // it, until the number here follows.
    EXPECT_EQ(eval("local n = 0 for k, v in pairs(Cairo) do if type(v) == 'function' then n = n + 1 end end return n"),
              "15");
    // The module is a global only, not a loadable module.
    EXPECT_EQ(eval("return package.loaded.cairo"), "nil");
}

TEST_F(CairoTest, ContextMetatable) {
    run("s, cr = canvas()");
    EXPECT_EQ(eval("return getmetatable(cr)._NAME"), "cairo context object");
    EXPECT_EQ(eval("return getmetatable(cr)._classname"), "cairo");
    EXPECT_EQ(eval("return getmetatable(cr).__index == getmetatable(cr)"), "true");
    EXPECT_EQ(eval("return tostring(cr):match('^Cairo%.Context: " + std::string(POINTER_PREFIX) + "%x+$') ~= nil"),
              "true")
        << eval("return tostring(cr)");
    EXPECT_EQ(eval("return getmetatable(s)._NAME"), "cairo surface object");
    // Methods are reachable with a dot too.
    run("cr.move_to(cr, 1, 2)");
    // The call through the dot moved the same context: a current point gives two results, while a
    // context without one gives none.
    EXPECT_EQ(eval("return select('#', cr:get_current_point())"), "2");
}

TEST_F(CairoTest, FilledRectangleChangesExactlyItsPixels) {
    run(R"(
        s, cr = canvas(20, 20)
        cr:set_source_rgb(1, 0, 0)
        cr:rectangle(5, 5, 10, 10)
        cr:fill()
        s:flush()
    )");
    // The rectangle spans 5 to 15 in both directions, so pixels 5 to 14 are filled; 4 and 15 are
    // the first ones outside. px shows a pixel as eight hex digits, alpha first, then red, green
    // and blue.
    EXPECT_EQ(eval("return px(s, 5, 5)"), "ffff0000");
    EXPECT_EQ(eval("return px(s, 14, 14)"), "ffff0000");
    EXPECT_EQ(eval("return px(s, 4, 5)"), "00000000");
    EXPECT_EQ(eval("return px(s, 15, 15)"), "00000000");
    EXPECT_EQ(eval("return cr:in_fill(1, 1)"), "false");
}

TEST_F(CairoTest, SourceColourForms) {
    run("s, cr = canvas(4, 4)");
    // A component may be given as a fraction (r) or as a byte (r_byte), also mixed in one table. A
    // missing colour component counts as 0 and a missing alpha as opaque: {r_byte = 255} gives
    // ffff0000.
    struct Case {
        const char* set;
        const char* pixel;
    } cases[] = {
        {"cr:set_source_rgba(0, 0, 1, 1)", "ff0000ff"},
        {"cr:set_source_color{r_byte = 255}", "ffff0000"},
        {"cr:set_source_color{g = 1, b_byte = 255}", "ff00ffff"},
        // Premultiplied: half-transparent white is 80 80 80 80.
        {"cr:set_source_color{r = 1, g = 1, b = 1, a = 0.5}", "80808080"},
        {"cr:set_source(Cairo.pattern_create_rgb(0, 1, 0))", "ff00ff00"},
    };
    for (const Case& c : cases) {
        // The source operator replaces the pixel with its alpha, so the colour of the case before
        // cannot show through the half-transparent one.
        run(std::string("cr:set_operator('source') ") + c.set + " cr:paint() s:flush()");
        EXPECT_EQ(eval("return px(s, 1, 1)"), c.pixel) << c.set;
    }
    // A surface as source, placed at an origin.
    run(R"(
        red = Cairo.image_surface_create("rgb24", 2, 2)
        local rc = Cairo.context_create(red) rc:set_source_rgb(1, 0, 0) rc:paint()
        cr:set_operator("over") cr:set_source_rgb(0, 0, 0) cr:paint()
        cr:set_source(red, 2, 2) cr:paint() s:flush()
    )");
    // The 2 by 2 red surface placed at (2, 2) covers pixels 2 and 3. Outside it the source is
    // transparent, and with the over operator the black painted before stays at (1, 1).
    EXPECT_EQ(eval("return px(s, 1, 1)"), "ff000000");
    EXPECT_EQ(eval("return px(s, 3, 3)"), "ffff0000");
    EXPECT_EQ(eval("return cr:get_source():get_type()"), "surface");
}

TEST_F(CairoTest, GetSourceGivesNewObjectsThatCompareEqual) {
    // Both calls wrap the same cairo pattern in separate script objects, so == must compare the
    // wrapped pattern, not the wrapper. A new pattern of the same opaque black still differs:
    // identity counts, not colour.
    run("s, cr = canvas() a = cr:get_source() b = cr:get_source()");
    EXPECT_EQ(eval("return rawequal(a, b)"), "false");
    EXPECT_EQ(eval("return a == b"), "true");
    EXPECT_EQ(eval("return a == Cairo.pattern_create_rgb(0, 0, 0)"), "false");
    EXPECT_EQ(eval("return cr:get_target() == s"), "true");
}

// Every holder of a pattern holds one reference of it: for a context's
// own source the context and the script object, for the pattern in error
// that cairo makes for a context in error the script object alone.
TEST_F(CairoTest, GetSourceHoldsOneReferencePerHolder) {
    // The second context is in error because restore() has no matching save(), the third because
    // its surface was finished first. cr and p are globals, so both holders are still alive when
    // the count is read.
    struct Case {
        const char* context;
        unsigned references;
    } cases[] = {
        {"local s = Cairo.image_surface_create('argb32', 2, 2) cr = Cairo.context_create(s)", 2},
        {"local s = Cairo.image_surface_create('argb32', 2, 2) cr = Cairo.context_create(s) cr:restore()", 1},
        {"local s = Cairo.image_surface_create('argb32', 2, 2) s:finish() cr = Cairo.context_create(s)", 1},
    };
    for (const Case& c : cases) {
        run(std::string(c.context) + " p = cr:get_source()");
        lua_getglobal(host.L(), "p");
        cairo_pattern_t* pattern = test_object<cairo_pattern_t>(host.L(), -1);
        ASSERT_TRUE(pattern) << c.context;
        EXPECT_EQ(cairo_pattern_get_reference_count(pattern), c.references) << c.context;
        lua_pop(host.L(), 1);
    }
}

TEST_F(CairoTest, LineStyleRoundTrips) {
    run("s, cr = canvas()");
    struct Case {
        const char* code;
        const char* result;
    } cases[] = {
        {"cr:set_line_cap('round') return cr:get_line_cap()", "round"},
        {"cr:set_line_join('bevel') return cr:get_line_join()", "bevel"},
        {"cr:set_line_width(0) return cr:get_line_width()", "0"},
        {"cr:set_line_width(3.5) return cr:get_line_width()", "3.5"},
        {"cr:set_miter_limit(4) return cr:get_miter_limit()", "4"},
        {"cr:set_tolerance(0.25) return cr:get_tolerance()", "0.25"},
        {"cr:set_fill_rule('even-odd') return cr:get_fill_rule()", "even-odd"},
        {"cr:set_operator('dest-over') return cr:get_operator()", "dest-over"},
        {"cr:set_antialias(false) return cr:get_antialias()", "none"},
        {"cr:set_antialias(true) return cr:get_antialias()", "default"},
        {"cr:set_antialias('gray') return cr:get_antialias()", "gray"},
        {"cr:set_dash({4, 2}, 1) local d, o = cr:get_dash() return #d .. ' ' .. d[1] .. ' ' .. d[2] .. ' ' .. o",
         "2 4 2 1"},
        {"cr:set_dash({}, 0) local d, o = cr:get_dash() return #d .. ' ' .. o", "0 0"},
        {"cr:push_group() cr:pop_group_to_source() return cr:get_source():get_type()", "surface"},
        {"return select('#', cr:glyph_path({}))", "0"},
    };
    // The cases share one context, so a case that reads a value sets it first. A boolean antialias
    // is a short form: false reads back as none and true as default.
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.code), c.result) << c.code;
}

TEST_F(CairoTest, DashedLineLeavesGaps) {
    run(R"(
        s, cr = canvas(20, 4)
        cr:set_source_rgb(1, 1, 1)
        cr:set_line_width(2)
        cr:set_dash({4, 4}, 0)
        cr:move_to(0, 2) cr:line_to(20, 2) cr:stroke()
        s:flush()
    )");
    // Dashes cover 0 to 4, 8 to 12 and 16 to 20; x = 5 falls in the first gap and x = 9 in the
    // second dash. The line is 2 wide around y = 2, so it fills rows 1 and 2 exactly.
    EXPECT_EQ(eval("return px(s, 1, 1)"), "ffffffff");
    EXPECT_EQ(eval("return px(s, 5, 1)"), "00000000");
    EXPECT_EQ(eval("return px(s, 9, 1)"), "ffffffff");
}

TEST_F(CairoTest, ClipLimitsPaint) {
    run(R"(
        s, cr = canvas(10, 10)
        cr:rectangle(0, 0, 5, 10) cr:clip()
        x1, y1, x2, y2 = cr:clip_extents()
        cr:set_source_rgb(0, 1, 0) cr:paint()
        cr:reset_clip()
        s:flush()
    )");
    EXPECT_EQ(eval("return x1 .. ' ' .. y1 .. ' ' .. x2 .. ' ' .. y2"), "0 0 5 10");
    // The paint covers the whole canvas, so the clip alone decides that column 4 is green and
    // column 5 untouched.
    EXPECT_EQ(eval("return px(s, 4, 4)"), "ff00ff00");
    EXPECT_EQ(eval("return px(s, 5, 4)"), "00000000");
    EXPECT_EQ(eval("local x1, y1, x2, y2 = cr:clip_extents() return x2"), "10");
}

TEST_F(CairoTest, GroupsComposeOnPop) {
    // Between push_group() and pop_group() drawing goes to a surface of its own. The blue reaches
    // the canvas when the popped pattern becomes the source and is painted. g is fetched while the
    // group is open, since get_group_target() gives the canvas again after the pop.
    run(R"(
        s, cr = canvas(10, 10)
        cr:push_group("color-alpha")
        g = cr:get_group_target()
        cr:set_source_rgb(0, 0, 1) cr:paint()
        p = cr:pop_group()
        cr:set_source(p) cr:paint_with_alpha(1)
        s:flush()
    )");
    EXPECT_EQ(eval("return p:get_type()"), "surface");
    EXPECT_EQ(eval("return g:get_content()"), "color-alpha");
    EXPECT_EQ(eval("return px(s, 3, 3)"), "ff0000ff");
    EXPECT_EQ(eval("cr:push_group('alpha') return cr:get_group_target():get_content()"), "alpha");
}

TEST_F(CairoTest, MaskWithSurfaceAndPattern) {
    // A mask lets the source through by its alpha alone. Painting m with the default opaque black
    // source sets its alpha to full, so at (2, 0) it lets white onto columns 2 and 3 of rows 0 and
    // 1.
    run(R"(
        s, cr = canvas(4, 4)
        m = Cairo.image_surface_create("a8", 2, 2)
        local mc = Cairo.context_create(m) mc:paint()
        cr:set_source_rgb(1, 1, 1)
        cr:mask(m, 2, 0)
        s:flush()
    )");
    EXPECT_EQ(eval("return px(s, 2, 0)"), "ffffffff");
    EXPECT_EQ(eval("return px(s, 0, 0)"), "00000000");
    // A solid pattern has no edges, so this mask covers the canvas down to row 3, which the small
    // surface did not reach; its black colour plays no part.
    run("cr:mask(Cairo.pattern_create_rgba(0, 0, 0, 1)) s:flush()");
    EXPECT_EQ(eval("return px(s, 0, 3)"), "ffffffff");
}

TEST_F(CairoTest, TransformsAndCoordinateConversions) {
    run("s, cr = canvas()");
    EXPECT_EQ(eval("local m = cr:get_matrix() return table.concat(m, ',') .. ' ' .. tostring(getmetatable(m) == "
                   "getmetatable(Cairo.matrix_create()))"),
              "1,0,0,1,0,0 true");
    run("cr:translate(10, 20) cr:scale(2, 2)");
    // The scale was added after the translation, so it applies to the point first: 1 * 2 + 10 = 12
    // and 1 * 2 + 20 = 22. The distance forms leave the translation out and give 2,2.
    EXPECT_EQ(eval("return table.concat({cr:user_to_device(1, 1)}, ',')"), "12,22");
    EXPECT_EQ(eval("return table.concat({cr:user_to_device_distance(1, 1)}, ',')"), "2,2");
    EXPECT_EQ(eval("return table.concat({cr:device_to_user(12, 22)}, ',')"), "1,1");
    EXPECT_EQ(eval("return table.concat({cr:device_to_user_distance(2, 2)}, ',')"), "1,1");
    run("cr:identity_matrix() cr:set_matrix({1, 0, 0, 1, '5', 0})");
    EXPECT_EQ(eval("return table.concat(cr:get_matrix(), ',')"), "1,0,0,1,5,0");
    // transform() combines with the matrix already set: the scale of 2 acts first and the offset
    // of 5 after it, so the offset is not doubled. rotate(0) must leave that as it is.
    run("cr:transform({2, 0, 0, 2, 0, 0}) cr:rotate(0)");
    EXPECT_EQ(eval("return table.concat(cr:get_matrix(), ',')"), "2,0,0,2,5,0");
    run("cr:set_font_matrix({12, 0, 0, 12, 0, 0})");
    EXPECT_EQ(eval("return table.concat(cr:get_font_matrix(), ',')"), "12,0,0,12,0,0");
}

TEST_F(CairoTest, CurrentPointAndExtents) {
    run("s, cr = canvas()");
    EXPECT_EQ(eval("return select('#', cr:get_current_point())"), "0");
    EXPECT_EQ(eval("return cr:has_current_point()"), "false");
    // The move_to() comes first because the relative calls need a current point; without one cairo
    // puts the context in error.
    run("cr:move_to(1, 2) cr:rel_line_to(3, 4) cr:rel_move_to(1, 1) cr:line_to(2, 2) "
        "cr:curve_to(1, 1, 2, 2, 3, 3) cr:rel_curve_to(0, 0, 1, 1, 2, 0) cr:close_path()");
    EXPECT_EQ(eval("return cr:has_current_point()"), "true");
    EXPECT_EQ(eval("cr:new_sub_path() return cr:has_current_point()"), "false");
    run("cr:new_path() cr:rectangle(2, 3, 4, 5)");
    EXPECT_EQ(eval("return table.concat({cr:path_extents()}, ',')"), "2,3,6,8");
    EXPECT_EQ(eval("return table.concat({cr:fill_extents()}, ',')"), "2,3,6,8");
    // Half of the line width lies on each side of the outline, so a width of 2 grows the box by 1
    // all round. The width stays set for in_stroke() below, where (2, 5) lies on the left edge.
    EXPECT_EQ(eval("cr:set_line_width(2) return table.concat({cr:stroke_extents()}, ',')"), "1,2,7,9");
    EXPECT_EQ(eval("return tostring(cr:in_fill(3, 4)) .. tostring(cr:in_stroke(2, 5))"), "truetrue");
    // The clip of a fresh context is everything; clipped, only its area.
    EXPECT_EQ(eval("return tostring(cr:in_clip(100, 100))"), "true");
    // Both answers are taken before restore(), which brings the wider clip back. The area runs
    // from x = 2 to 6, so 3 is inside and 7 outside.
    EXPECT_EQ(eval("cr:save() cr:new_path() cr:rectangle(2, 3, 4, 5) cr:clip()"
                   " local inside, outside = cr:in_clip(3, 4), cr:in_clip(7, 4) cr:restore()"
                   " return tostring(inside) .. tostring(outside)"),
              "truefalse");
}

// cairo 1.16 aborts on a non-finite arc angle, hangs on an infinite radius
// and crashes on a NaN tolerance: each is a script error instead.
TEST_F(CairoTest, NonFiniteArcAndToleranceAreScriptErrors) {
    run("s, cr = canvas(40, 20) inf = math.huge nan = 0/0");
    // The argument numbers do not count the context before the colon: for arc, 1 and 2 are the
    // centre, 3 the radius, 4 and 5 the angles. For the tolerance, zero and negative numbers are
    // refused too.
    expect_errors(
        host, {
                  {"cr:arc(10, 10, 5, 0, nan)", "bad argument #5 to 'arc' (number must be finite)"},
                  {"cr:arc(10, 10, 5, inf, 1)", "bad argument #4 to 'arc' (number must be finite)"},
                  {"cr:arc(10, 10, inf, 0, 1)", "bad argument #3 to 'arc' (number must be finite)"},
                  {"cr:arc(nan, 10, 5, 0, 1)", "bad argument #1 to 'arc' (number must be finite)"},
                  {"cr:arc_negative(10, -inf, 5, 0, 1)", "bad argument #2 to 'arc_negative' (number must be finite)"},
                  {"cr:arc_negative(10, 10, 5, 0, -inf)", "bad argument #5 to 'arc_negative' (number must be finite)"},
                  {"cr:set_tolerance(nan)", "bad argument #1 to 'set_tolerance'"},
                  {"cr:set_tolerance(0)", "bad argument #1 to 'set_tolerance'"},
                  {"cr:set_tolerance(-1)", "bad argument #1 to 'set_tolerance'"},
                  {"cr:set_tolerance(inf)", "bad argument #1 to 'set_tolerance'"},
              });
    // Finite numbers pass through unchanged: a long sweep draws a circle.
    run("cr:arc(10, 10, 5, 0, 1000) cr:fill() cr:arc_negative(30, 10, 5, 0, -1000) cr:fill() s:flush()");
    // 1000 radians are about 159 turns. Under the default winding rule turns in one direction add
    // up, so the centre stays filled however many there are.
    EXPECT_EQ(eval("return px(s, 10, 10)"), "ff000000");
    EXPECT_EQ(eval("return px(s, 30, 10)"), "ff000000");
    EXPECT_EQ(eval("cr:set_tolerance(0.5) return cr:get_tolerance()"), "0.5");
}

// A sweep of many turns draws what the sweep less an even number of turns
// draws (and returns at once); numbers beyond cairo's fixed-point range are
// refused.
TEST_F(CairoTest, HugeArcsDrawWhatTheirReducedSweepDraws) {
    // Draws a pie from the centre, fills it and strokes the same path in red, then returns the
    // pixels as one string, so that == compares whole pictures. The wedge left by a part of a turn
    // makes both the sweep and its end visible. The outer parentheses cut the results of
    // get_data() down to the first.
    run(R"(
        function drawing(rule, method, a1, a2, scale)
            local s, cr = canvas(24, 24)
            cr:scale(scale or 1, scale or 1)
            cr:set_fill_rule(rule)
            cr:move_to(12, 12)
            cr[method](cr, 12, 12, 9, a1, a2)
            cr:fill_preserve()
            cr:set_source_rgb(1, 0, 0)
            cr:stroke()
            s:flush()
            return (s:get_data())
        end
        turn = 2 * math.pi
    )");
    struct Case {
        const char* huge;
        const char* reduced;
    };
    // Under the even-odd rule each further turn switches the disc between filled and empty, so
    // whole turns have to be dropped in pairs: 16000 comes down to 2 and 16001 to 1. The start
    // angle may lose whole turns freely: 3 * turn + 2 becomes 2, and the sweep of 1e6 turns and 1
    // radian becomes 2 turns and 1 radian.
    const Case cases[] = {
        // 16000 turns (even) and 16001 (odd) past 1 radian, both fill rules.
        {"drawing('winding', 'arc', 0, 16000 * turn + 1)", "drawing('winding', 'arc', 0, 2 * turn + 1)"},
        {"drawing('even-odd', 'arc', 0, 16000 * turn + 1)", "drawing('even-odd', 'arc', 0, 2 * turn + 1)"},
        {"drawing('even-odd', 'arc', 0, 16001 * turn + 1)", "drawing('even-odd', 'arc', 0, turn + 1)"},
        {"drawing('even-odd', 'arc_negative', 0.5, 0.5 - 16001 * turn - 1)",
         "drawing('even-odd', 'arc_negative', 0.5, 0.5 - turn - 1)"},
        {"drawing('even-odd', 'arc', 3 * turn + 2, 1e6 * turn + 3 * turn + 3)",
         "drawing('even-odd', 'arc', 2, 2 * turn + 3)"},
        // Two full turns exactly and less are left as they are.
        {"drawing('even-odd', 'arc', 0, 2 * turn)", "drawing('even-odd', 'arc', 0, 2 * turn)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(std::string("return ") + c.huge + " == " + c.reduced), "true") << c.huge;
    // The drawings differ where they should: the parity of the turns shows.
    EXPECT_EQ(eval("return drawing('even-odd', 'arc', 0, 16000 * turn + 1) =="
                   " drawing('even-odd', 'arc', 0, 16001 * turn + 1)"),
              "false");
    // The current point is the end angle's point.
    EXPECT_EQ(eval("local s, cr = canvas() cr:arc(0, 0, 10, 0, 5000 * turn + math.pi / 2)"
                   " local x, y = cr:get_current_point() return math.floor(x + 0.5) .. ',' .. math.floor(y + 0.5)"),
              "0,10");

    run("s, cr = canvas()");
    // 2^23 is 8388608. A centre inside the range is not enough, as the circle's edge counts too:
    // -8e6 with a radius of 5e5 reaches -8.5e6. The transformed cases work out as 1e90 * 1e-80 =
    // 1e10 for the radius, on either axis, and 8e6 + 1e6 = 9e6 for the centre.
    expect_errors(
        host,
        {
            {"cr:arc(10, 10, 1e100, 0, 1)",
             "bad argument #3 to 'arc' (arc radius reaches beyond cairo's range of 2^23 device units)"},
            {"cr:arc_negative(10, 10, -1e100, 0, 1)", "bad argument #3 to 'arc_negative' (arc radius reaches beyond"},
            {"cr:arc(-8e6, 10, 5e5, 0, 1)", "arc radius reaches beyond"},
            {"cr:arc(1e7, 10, 5, 0, 1)",
             "bad argument #1 to 'arc' (arc center beyond cairo's range of 2^23 device units)"},
            {"cr:arc(10, -1e300, 5, 0, 1)", "arc center beyond"},
            // The limit is in device units: the context's scale counts.
            {"local s, c = canvas() c:scale(1e90, 1) c:arc(0, 0, 1e-80, 0, 1)", "arc radius reaches beyond"},
            {"local s, c = canvas() c:scale(1, 1e90) c:arc(0, 0, 1e-80, 0, 1)", "arc radius reaches beyond"},
            {"local s, c = canvas() c:translate(8e6, 0) c:arc(1e6, 0, 1, 0, 1)", "arc center beyond"},
        });
    // Within the range, large numbers still draw.
    run("cr:scale(1e-6, 1e-6) cr:arc(1e12, 1e7, 6e12, 0, 2 * math.pi) cr:fill() s:flush()");
    // In device units the centre is (1e6, 10) and the radius 6e6, so the edge reaches 7e6 and
    // stays in range. Pixel (10, 10) is just under 1e6 from the centre and thus inside the disc.
    EXPECT_EQ(eval("return px(s, 10, 10)"), "ff000000");
}

TEST_F(CairoTest, ArgumentErrors) {
    run("s, cr = canvas() p = Cairo.pattern_create_rgb(1, 0, 0)");
    // Expected texts may be just a part of the message. Glyphs, clusters, dashes and matrix values
    // are numbered from 1 in them. The order of checks shows as well: select_font_face() with a
    // table and a bad slant reports the slant, and the table is reported when the slant is left
    // out. The table {1, nil} has length 1 in Lua, so it fails on its size and not on the type of
    // its second value.
    expect_errors(
        host,
        {
            // Wrong kinds name the kind's registry key.
            {"cr.move_to(s, 1, 2)", "7fd5d349-407d-4f37-94ca-87b10e659887 expected, got userdata"},
            {"cr.move_to(nil, 1, 2)", "7fd5d349-407d-4f37-94ca-87b10e659887 expected, got nil"},
            {"Cairo.context_create(cr)", "a2cc3c86-4178-4f4f-86b0-05fb962fe6fa expected, got userdata"},
            {"cr:append_path(p)", "ee02b00c-5753-4b6d-900d-31fadfba569f expected"},
            {"cr:move_to(1)", "bad argument #2 to 'move_to' (number expected, got no value)"},
            {"cr:show_text({})", "bad argument #1 to 'show_text' (string expected, got table)"},
            // Enumeration names.
            {"cr:set_line_cap('flat')", "bad argument #1 to 'set_line_cap' (invalid option 'flat')"},
            {"cr:set_operator('hsl-lightness')", "invalid option 'hsl-lightness'"},
            {"cr:push_group('colour')", "invalid option 'colour'"},
            {"cr:set_antialias(1)", "invalid option '1'"},
            {"cr:select_font_face('Sans', 'upright')", "invalid option 'upright'"},
            {"cr:select_font_face({}, 'upright')", "invalid option 'upright'"},
            {"cr:select_font_face({})", "bad argument #1 to 'select_font_face' (string expected, got table)"},
            // Sources, line width, matrices, colours and dashes.
            {"cr:set_source(5)",
             "bad argument #1 to 'set_source' (Cairo pattern or surface object expected, got number)"},
            {"cr:mask(cr)", "(Cairo pattern or surface object expected, got userdata)"},
            {"cr:set_line_width(-1)", "bad argument #1 to 'set_line_width' (line width cannot be negative)"},
            {"cr:set_line_width(0/0)", "line width cannot be negative"},
            {"cr:set_matrix(5)", "table expected, got number"},
            {"cr:set_matrix({1, 0, 0, 1, 0, 'x'})", "test:1: value 6 in matrix isn't a number"},
            {"cr:transform({1, 0, 0})", "value 4 in matrix isn't a number"},
            {"cr:set_source_color(5)", "table expected, got number"},
            {"cr:set_source_color{r = '1'}", "test:1: color component r should be a number"},
            {"cr:set_source_color{g = true}", "color component g should be a number"},
            {"cr:set_source_color{b_byte = 'x'}", "color component b_byte should be a number"},
            {"cr:set_source_color{a_byte = {}}", "color component a_byte should be a number"},
            {"cr:set_dash({0, 0}, 0)", "test:1: bad dash pattern, all values are zero"},
            {"cr:set_dash({4, -1}, 0)", "bad dash pattern, dash value 2 is negative"},
            {"cr:set_dash({4, 'x'}, 0)", "bad dash pattern, dash value 2 isn't a number"},
            {"cr:set_dash({4})", "bad argument #2 to 'set_dash' (number expected, got no value)"},
            {"cr:set_dash(4, 0)", "table expected, got number"},
            // Glyph arrays and clusters.
            {"cr:show_glyphs({{65, 10, 20}, {66, 20}})", "test:1: glyph 2 should contain exactly 3 numbers"},
            {"cr:show_glyphs({{-1, 0, 0}})", "index number of glyph 1 is negative"},
            {"cr:show_glyphs({5})", "glyph 1 is not a table"},
            {"cr:show_glyphs({{'a', 0, 0}})", "index of glyph 1 should be a number"},
            {"cr:glyph_extents({{1, {}, 0}})", "x position for glyph 1 should be a number"},
            {"cr:glyph_path({{1, 0, false}})", "y position for glyph 1 should be a number"},
            {"cr:show_text_glyphs('A', {{1, 0, 0}}, {{1}})", "text cluster 1 should contain exactly 2 numbers"},
            {"cr:show_text_glyphs('A', {{1, 0, 0}}, {7})", "text cluster 1 is not a table"},
            {"cr:show_text_glyphs('A', {{1, 0, 0}}, {{'x', 1}})",
             "number of bytes of text cluster 1 should be a number"},
            {"cr:show_text_glyphs('A', {{1, 0, 0}}, {{-1, 1}})", "number of bytes of text cluster 1 is negative"},
            {"cr:show_text_glyphs('A', {{1, 0, 0}}, {{1, nil}})", "text cluster 1 should contain exactly 2 numbers"},
            {"cr:show_text_glyphs('A', {{1, 0, 0}}, {{1, {}}})",
             "number of glyphs of text cluster 1 should be a number"},
            {"cr:show_text_glyphs('A', {{1, 0, 0}}, {{1, -2}})", "number of glyphs of text cluster 1 is negative"},
            {"cr:show_text_glyphs('A', {{-1, 0, 0}}, {{1, 1}})", "index number of glyph 1 is negative"},
            // An object released by calling "__gc" by hand is refused.
            {"local c = Cairo.context_create(s) c:__gc() c:paint()", "object has been released"},
        });
}

TEST_F(CairoTest, GlyphConversionsAccepted) {
    run("s, cr = canvas()");
    // A fractional index is truncated; a cluster's -0.5 truncates to 0.
    run("cr:show_glyphs({{65.9, 10, 20}}) cr:glyph_path({{66, 1, 1}})");
    // The clusters must add up to the whole text and the glyph array: 1 + 1 + 0 bytes for AB and 1
    // + 1 + 0 glyphs for the two given. The backward flag sits in the cluster table under a name,
    // beside the numbered entries.
    run("cr:show_text_glyphs('AB', {{36, 0, 10}, {37, 8, 10}}, {{1, 1}, {1, 1}, {-0.5, 0}, backward = false})");
}

TEST_F(CairoTest, OperatorOutsideTheTableGivesNoResult) {
    run("s, cr = canvas()");
    lua_getglobal(host.L(), "cr");
    // The raw pointer stays valid after the pop because the global cr still holds the script
    // object.
    cairo_t* cr = check_context(host.L(), -1);
    lua_pop(host.L(), 1);
    // The script setter refuses unknown names, so a value past the last operator is set through
    // the C call.
    cairo_set_operator(cr, cairo_operator_t(CAIRO_OPERATOR_HSL_LUMINOSITY + 1));
    EXPECT_EQ(eval("return select('#', cr:get_operator())"), "0");
}

// The blend modes of cairo 1.10 by name, drawn: multiply darkens by the
// product, screen lightens.
TEST_F(CairoTest, BlendOperators) {
    const char* const names[] = {"multiply",    "screen",     "overlay",        "darken",     "lighten",
                                 "color-dodge", "color-burn", "hard-light",     "soft-light", "difference",
                                 "exclusion",   "hsl-hue",    "hsl-saturation", "hsl-color",  "hsl-luminosity"};
    run("s, cr = canvas(2, 2)");
    for (const char* name : names)
        EXPECT_EQ(eval(std::string("cr:set_operator('") + name + "') return cr:get_operator()"), name);
    // A fresh 1 by 1 canvas per call gives each operator the same grey backdrop. With 0.5 on 0.5,
    // multiply gives 0.25, which is 40 in hex, and screen gives 1 - 0.5 * 0.5 = 0.75, which is c0.
    run(R"(
        function grey_on_grey(op)
            local s, cr = canvas(1, 1)
            cr:set_source_rgb(0.5, 0.5, 0.5) cr:paint()
            cr:set_operator(op) cr:set_source_rgb(0.5, 0.5, 0.5) cr:paint()
            s:flush()
            return px(s, 0, 0)
        end
    )");
    EXPECT_EQ(eval("return grey_on_grey('multiply')"), "ff404040");
    EXPECT_EQ(eval("return grey_on_grey('screen')"), "ffc0c0c0");
}

// The host interface: objects pushed by C code take their own reference.
TEST_F(CairoTest, HostPushesAndChecksObjects) {
    lua_State* L = host.L();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(surface);
    push_surface(L, surface);
    lua_setglobal(L, "hs");
    push_context(L, cr);
    lua_setglobal(L, "hcr");
    // The creating references go away before the scripts run, so what follows depends on
    // push_context() and push_surface() having taken their own.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);

    run("hcr:set_source_rgb(1, 1, 1) hcr:paint() hs:flush()");
    EXPECT_EQ(eval("return px(hs, 7, 7)"), "ffffffff");
    EXPECT_EQ(eval("return hcr:get_target() == hs"), "true");

    lua_getglobal(L, "hcr");
    lua_getglobal(L, "hs");
    EXPECT_EQ(check_context(L, -2), cr);
    EXPECT_EQ(check_surface(L, -1), surface);
    lua_pop(L, 2);

    cairo_font_face_t* face = cairo_toy_font_face_create("Sans", CAIRO_FONT_SLANT_ITALIC, CAIRO_FONT_WEIGHT_BOLD);
    push_font_face(L, face);
    lua_setglobal(L, "hface");
    cairo_font_face_destroy(face);
    EXPECT_EQ(eval("return hface:get_slant() .. ' ' .. hface:get_weight()"), "italic bold");

    // check_* raise the standard bad-argument error on another kind.
    lua_pushcfunction(L, [](lua_State* L) -> int {
        check_surface(L, 1);
        return 0;
    });
    // The check raises a Lua error, so it is wrapped in a function that a script calls, where it
    // shows up as a script error.
    lua_setglobal(L, "needs_surface");
    expect_errors(host, {{"needs_surface(hcr)", "a2cc3c86-4178-4f4f-86b0-05fb962fe6fa expected, got userdata"}});
}

TEST_F(CairoTest, OpeningTwiceKeepsTheMetatables) {
    run("s, cr = canvas() mt = getmetatable(cr)");
    open_cairo_module(host.L());
    lua_pop(host.L(), 1);
    // s was made before the second opening and must still pass as a surface here, while the new
    // context must get the metatable of the old one.
    EXPECT_EQ(eval("return getmetatable(Cairo.context_create(s)) == mt"), "true");
}
