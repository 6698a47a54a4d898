// Font faces, scaled fonts, font options and user fonts of the Cairo module.
#include "tests/test_cairo_support.h"

// Runs Lua scripts against the Cairo module's font functions and compares what they leave behind
// with expected strings, pixels and log lines. A script run by a test stores its surface, context
// and results in Lua globals, which later eval calls in the same test read back as strings, so the
// order of the calls within a test matters. The first tests cover toy faces, scaled fonts, font
// options and argument errors. The rest build faces from Lua callbacks and check how cairo drives
// them: mapping text to glyphs, drawing them, size limits, errors raised in a callback, and how
// long the functions stay alive under garbage collection.
TEST_F(CairoTest, ToyFontDrawsText) {
    run(R"(
        s, cr = canvas(60, 30)
        cr:select_font_face("DejaVu Sans", "normal", "bold")
        cr:set_font_size(20)
        cr:set_source_rgb(1, 1, 1)
        cr:move_to(2, 22)
        cr:show_text("Hi")
        s:flush()
        lit = 0
        for y = 0, 29 do for x = 0, 59 do if px(s, x, y) ~= "00000000" then lit = lit + 1 end end end
        ext = cr:text_extents("Hi")
        fext = cr:font_extents()
    )");
    // Only a lower bound on the lit pixels is checked, because the exact coverage depends on the
    // installed font and the rasteriser.
    EXPECT_EQ(eval("return lit > 20"), "true");
    EXPECT_EQ(eval("return ext.width > 0 and ext.height > 0 and ext.x_advance > 0"), "true");
    EXPECT_EQ(eval("return fext.ascent > 0 and fext.height > 0 and fext.max_x_advance > 0"), "true");
    EXPECT_EQ(eval("return cr:get_font_face():get_family() .. ' ' .. cr:get_font_face():get_weight()"),
              "DejaVu Sans bold");
    EXPECT_EQ(eval("return cr:get_scaled_font():get_type()"), TALVIK_FONT_TYPE);
    // show_text leaves a current point after the text, so the path is cleared first. Otherwise the
    // next check would pass even if text_path added nothing.
    run("cr:new_path() cr:text_path('A')");
    EXPECT_EQ(eval("return cr:has_current_point()"), "true");
    // A glyph is a table of index, x and y. Which shape an index selects depends on the font, so
    // only the sign of the advance is checked.
    EXPECT_EQ(eval("return cr:glyph_extents({{36, 0, 0}}).x_advance > 0"), "true");
}

// A toy face stores the requested family, slant and weight without looking for a matching font, so
// a made-up family name comes back unchanged. An omitted weight reads back as normal. Both an
// explicit nil and a missing argument to set_font_face put the context back on its default face.
TEST_F(CairoTest, ToyFontFaces) {
    run("f = Cairo.toy_font_face_create('Anything At All', 'italic')");
    EXPECT_EQ(eval("return f:get_slant() .. ' ' .. f:get_type() .. ' ' .. f:get_weight() .. ' ' .. f:get_family()"),
              "italic toy normal Anything At All");
    EXPECT_EQ(eval("return getmetatable(f)._NAME"), "cairo font face object");
    run("s, cr = canvas() cr:set_font_face(f)");
    EXPECT_EQ(eval("return cr:get_font_face() == f"), "true");
    run("cr:set_font_face(nil)");
    EXPECT_EQ(eval("return cr:get_font_face() == f"), "false");
    // The face is set again before the call without arguments, since the nil call above has
    // already reset the context and would hide a call that does nothing.
    run("cr:set_font_face(f) cr:set_font_face()");
    EXPECT_EQ(eval("return cr:get_font_face():get_family()"), TALVIK_DEFAULT_FONT_FAMILY);
}

TEST_F(CairoTest, ScaledFonts) {
    // The two fonts differ only in their options, so sf shows the defaults and sf2 shows that the
    // fourth argument is used. The glyphs are laid out from (5, 7) to make the starting point
    // visible in the results.
    run(R"(
        face = Cairo.toy_font_face_create("DejaVu Sans")
        sf = Cairo.scaled_font_create(face, {10, 0, 0, 10, 0, 0}, Cairo.matrix_create())
        opts = Cairo.font_options_create()
        opts:set_hint_metrics("off")
        sf2 = Cairo.scaled_font_create(face, {10, 0, 0, 10, 0, 0}, Cairo.matrix_create(), opts)
        glyphs, clusters = sf:text_to_glyphs(5, 7, "Ab")
    )");
    EXPECT_EQ(eval("return sf:get_font_face() == face"), "true");
    EXPECT_EQ(eval("return sf:get_type()"), TALVIK_FONT_TYPE);
    EXPECT_EQ(eval("return table.concat(sf:get_font_matrix(), ',') .. ' ' .. table.concat(sf:get_ctm(), ',')"),
              "10,0,0,10,0,0 1,0,0,1,0,0");
    // The scale matrix is the font matrix multiplied by the CTM. With an identity CTM it equals
    // the font matrix.
    EXPECT_EQ(eval("return table.concat(sf:get_scale_matrix(), ',')"), "10,0,0,10,0,0");
    EXPECT_EQ(eval("return sf:extents().ascent > 0 and sf:text_extents('Ab').x_advance > 0"), "true");
    EXPECT_EQ(eval("return sf:glyph_extents(glyphs).width > 0"), "true");
    // Two characters give two glyphs of three values each, and the first glyph sits at the
    // requested origin, hence "2 3 5 7". The glyph index is left out because it varies with the
    // font.
    EXPECT_EQ(eval("return #glyphs .. ' ' .. #glyphs[1] .. ' ' .. glyphs[1][2] .. ' ' .. glyphs[1][3]"), "2 3 5 7");
    // A cluster pairs a byte count with a glyph count, so "b" gives 1,1. The direction is a named
    // field on the same table as the numbered clusters.
    EXPECT_EQ(eval("return #clusters .. ' ' .. table.concat(clusters[2], ',') .. ' ' .. tostring(clusters.backward)"),
              "2 1,1 false");
    // Without options the font is made as with fresh default ones.
    EXPECT_EQ(eval("return sf:get_font_options() == Cairo.font_options_create()"), "true");
    EXPECT_EQ(eval("return sf2:get_font_options():get_hint_metrics()"), "off");
    // cairo shares scaled fonts made from equal arguments, so asking again with the same face,
    // matrices and default options must give one that compares equal.
    EXPECT_EQ(eval("return sf == Cairo.scaled_font_create(face, {10, 0, 0, 10, 0, 0}, Cairo.matrix_create())"), "true");
    // The glyph positions come from text_to_glyphs and are in user space, so they can be passed to
    // show_glyphs without conversion.
    run("s, cr = canvas(40, 20) cr:set_scaled_font(sf) cr:set_source_rgb(1, 1, 1) cr:show_glyphs(glyphs) s:flush()");
    EXPECT_EQ(eval("return cr:get_scaled_font():get_type()"), TALVIK_FONT_TYPE);
    EXPECT_EQ(eval("return getmetatable(sf)._NAME"), "cairo scaled font object");
}

TEST_F(CairoTest, FontOptions) {
    // This one object is shared by all the rows below and is never reset, so their order matters.
    // The setter rows move it away from the defaults, and the later rows depend on that: a fresh
    // object must differ from it, and merging it into a fresh object must make the two equal.
    run("o = Cairo.font_options_create()");
    struct Case {
        const char* code;
        const char* result;
    } cases[] = {
        {"o:set_antialias(true) return o:get_antialias()", "default"},
        {"o:set_antialias(false) return o:get_antialias()", "none"},
        {"o:set_antialias('subpixel') return o:get_antialias()", "subpixel"},
        {"o:set_subpixel_order('vbgr') return o:get_subpixel_order()", "vbgr"},
        {"o:set_hint_style('slight') return o:get_hint_style()", "slight"},
        {"o:set_hint_metrics('on') return o:get_hint_metrics()", "on"},
        {"local c = o:copy() return tostring(c == o) .. tostring(rawequal(c, o))", "truefalse"},
        {"local c = Cairo.font_options_create() return c == o", "false"},
        {"local c = Cairo.font_options_create() c:merge(o) return c == o", "true"},
        {"return type(o:hash())", "number"},
        {"return o:hash() == o:copy():hash()", "true"},
        {"return getmetatable(o)._NAME", "cairo font options object"},
        {"local s, cr = canvas() cr:set_font_options(o) return cr:get_font_options() == o", "true"},
    };
    // The code of the row is added to a failure message because the rows share a single assertion.
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.code), c.result) << c.code;
}

TEST_F(CairoTest, FontChecks) {
    // The user face has just the one required callback, which is enough to show that the toy-only
    // getters refuse it.
    run("f = Cairo.toy_font_face_create('Sans') s, cr = canvas() o = Cairo.font_options_create() "
        "u = Cairo.user_font_face_create{render_glyph = function() end}");
    // Some rows fix the order of the checks: with a table as the family and a bad slant, the slant
    // is reported. A five-element matrix is reported by its first missing entry, number 6. In the
    // calls with a colon the argument numbers leave out the object itself, so the value given to
    // set_hint_metrics is #1. Callback options are checked when the face is created, not when it
    // first draws.
    expect_errors(
        host,
        {
            {"u:get_family()", "test:1: 'get_family' only works on toy font faces"},
            {"u:get_slant()", "'get_slant' only works on toy font faces"},
            {"u:get_weight()", "'get_weight' only works on toy font faces"},
            {"Cairo.toy_font_face_create('Sans', 'slanted')",
             "bad argument #2 to 'toy_font_face_create' (invalid option 'slanted')"},
            {"Cairo.toy_font_face_create({}, 'slanted')", "invalid option 'slanted'"},
            {"Cairo.toy_font_face_create('Sans', nil, 'heavy')", "invalid option 'heavy'"},
            {"Cairo.toy_font_face_create()",
             "bad argument #1 to 'toy_font_face_create' (string expected, got no value)"},
            {"Cairo.scaled_font_create(o, {1,0,0,1,0,0}, {1,0,0,1,0,0})",
             "131e9825-d896-45bf-acfb-b9c5ca31d5fb expected"},
            {"Cairo.scaled_font_create(f, {1,0,0,1,0}, {1,0,0,1,0,0})", "value 6 in matrix isn't a number"},
            {"Cairo.scaled_font_create(f, {1,0,0,1,0,0}, 7)", "table expected, got number"},
            {"Cairo.scaled_font_create(f, {1,0,0,1,0,0}, {1,0,0,1,0,0}, f)",
             "0e57b68d-910d-4ed1-b51d-6b0e957ca5da expected"},
            {"o:set_hint_style('strong')", "invalid option 'strong'"},
            {"o:set_subpixel_order('grb')", "invalid option 'grb'"},
            {"o:set_hint_metrics(true)", "bad argument #1 to 'set_hint_metrics' (string expected, got boolean)"},
            {"o:merge(f)", "0e57b68d-910d-4ed1-b51d-6b0e957ca5da expected"},
            {"cr:set_font_face(o)", "131e9825-d896-45bf-acfb-b9c5ca31d5fb expected"},
            {"cr:set_scaled_font(f)", "adf08b3e-46ec-40cb-97b5-9f7b1aef32fe expected"},
            {"cr:set_font_options(nil)", "0e57b68d-910d-4ed1-b51d-6b0e957ca5da expected, got nil"},
            // User font options.
            {"Cairo.user_font_face_create{}", "test:1: the 'render_glyph' option is required"},
            {"Cairo.user_font_face_create{render_glyph = 5}", "the 'render_glyph' option must be a function"},
            {"Cairo.user_font_face_create{render_glyph = print, init = 'x'}", "the 'init' option must be a function"},
            {"Cairo.user_font_face_create{render_glyph = print, text_to_glyphs = {}}",
             "the 'text_to_glyphs' option must be a function"},
            {"Cairo.user_font_face_create{render_glyph = print, unicode_to_glyph = true}",
             "the 'unicode_to_glyph' option must be a function"},
            {"Cairo.user_font_face_create(5)",
             "bad argument #1 to 'user_font_face_create' (table expected, got number)"},
        });
    // Collecting here makes the finalizers of whatever the failed calls left behind run inside
    // this test.
    run("collectgarbage()");
}

// A user font whose glyphs are boxes, with letters mapped by code point.
constexpr const char* BOX_FONT = R"(
    seen = {}
    box_font = Cairo.user_font_face_create{
        init = function(sf, cr, extents)
            extents.ascent = 0.8 extents.descent = 0.2 extents.height = 1
            extents.max_x_advance = 1 extents.max_y_advance = 0
        end,
        render_glyph = function(sf, glyph, cr, extents)
            seen[#seen + 1] = glyph
            if glyph > 0 then cr:rectangle(0.1, -0.7, 0.8, 0.7) cr:fill() end
            extents.x_advance = 1
        end,
        unicode_to_glyph = function(sf, unicode)
            if unicode >= 65 and unicode <= 90 then return unicode - 64 end
            return 0
        end,
    }
)";

TEST_F(CairoTest, UserFontDrawsBoxes) {
    // This has to run first, since it defines the globals box_font and seen that the script and
    // the checks below use.
    run(BOX_FONT);
    // At size 10 each character advances 10 pixels, so "A" starts at x 0, the space at 10 and "b"
    // at 20. cairo caches a rendered glyph, so glyph 0 is recorded once although two characters
    // map to it, and measuring "AB" doesn't render glyph 1 again.
    run(R"(
        s, cr = canvas(40, 20)
        cr:set_font_face(box_font)
        cr:set_font_size(10)
        cr:set_source_rgb(1, 1, 1)
        cr:move_to(0, 10)
        cr:show_text("A b")
        s:flush()
        ext = cr:text_extents("AB")
    )");
    // "A" is glyph 1 and a box; the space and "b" map to the empty glyph 0;
    // measuring "AB" renders glyph 2.
    EXPECT_EQ(eval("table.sort(seen) return table.concat(seen, ',')"), "0,1,2");
    // The box spans 0.1 to 0.9 em across and 0.7 em up from the baseline at y 10. At size 10 that
    // is x 1 to 9 and y 3 to 10, so (5, 6) is well inside it.
    EXPECT_EQ(eval("return px(s, 5, 6)"), "ffffffff");
    // Lowercase "b" is code point 98, above the mapped range of 65 to 90, so its cell from x 20 to
    // 30 stays transparent.
    EXPECT_EQ(eval("return px(s, 25, 6)"), "00000000");
    // Two glyphs with an advance of 1 em each, at size 10, give 20.
    EXPECT_EQ(eval("return ext.x_advance"), "20");
    // The 0.8 that init wrote to the extents table is scaled by the font size of 10.
    EXPECT_EQ(eval("return cr:font_extents().ascent"), "8");
    EXPECT_EQ(eval("return box_font:get_type() .. ' ' .. cr:get_scaled_font():get_type()"), "user user");
}

TEST_F(CairoTest, UserFontTextToGlyphs) {
    run(BOX_FONT);
    // The byte counts of the clusters must add up to the length of the text: for "xyz" the second
    // cluster takes 3 - 1 = 2 bytes. Both matrices are the identity, so positions returned by the
    // callback come back unscaled.
    run(R"(
        calls = 0
        mapped = Cairo.user_font_face_create{
            render_glyph = function(sf, glyph, cr, extents) extents.x_advance = glyph end,
            text_to_glyphs = function(sf, text, want_clusters)
                calls = calls + 1
                if text == "fallback" then return nil end
                return {{3, 0, 0}, {4, 3, 0}}, {{1, 1}, {#text - 1, 1}}
            end,
            unicode_to_glyph = function(sf, unicode) return 1 end,
        }
        sf = Cairo.scaled_font_create(mapped, Cairo.matrix_create(), Cairo.matrix_create())
        g, c = sf:text_to_glyphs(0, 0, "xyz")
        fb = sf:text_to_glyphs(0, 0, "fallback")
    )");
    // Two glyphs come back, the second with index 4 at x 3, exactly as the callback returned them
    // and not the index 1 that unicode_to_glyph would give.
    EXPECT_EQ(eval("return #g .. ' ' .. g[2][1] .. ' ' .. g[2][2]"), "2 4 3");
    EXPECT_EQ(eval("return #c .. ' ' .. c[2][1]"), "2 2");
    // nil falls back to unicode_to_glyph for every character.
    EXPECT_EQ(eval("return #fb .. ' ' .. fb[1][1] .. ' ' .. fb[8][1]"), "8 1 1");
    // The callback runs once per text_to_glyphs call, and a nil result isn't asked for again.
    EXPECT_EQ(eval("return calls"), "2");
}

// A script error inside a callback is logged and costs at most that text:
// the context stays usable for the rest of the paint.
// A user-font glyph whose image would exceed 4096 pixels a side (gigabytes
// at large font sizes, or minutes of path flattening beyond cairo's
// fixed-point range) is refused: a font size above 4096 pixels per em before
// the script draws, extents beyond it after, when the ink is measured
// instead. Glyphs within the bound keep their extents.
TEST_F(CairoTest, UserFontGlyphsAreBoundedInPixels) {
    // Width and height are in em and are multiplied by the font size to get pixels. Without a
    // unicode_to_glyph callback the glyph index is the code point itself, so "c" appears as glyph
    // 99 in the messages.
    struct Case {
        double size, width, height;
        const char* logged;  // "" when nothing is refused
    } cases[] = {
        {2000, 9.5, 1, "the extents of glyph 99 exceed 4096 pixels"},  // 19000 pixels wide
        {100, 1, 50, "the extents of glyph 99 exceed 4096 pixels"},    // 5000 pixels high
        {9.2233720368547758e18, 0.5, 0.5, "glyph 99 would be drawn at more than 4096 pixels per em"},
        {5000, 0.5, 0.5, "glyph 99 would be drawn at more than 4096 pixels per em"},
        {2000, 2, 2, ""},  // 4000 pixels
        {12, 1, 1, ""},
    };
    for (const Case& c : cases) {
        char size[32];
        // Seventeen significant digits carry a double to Lua without loss, which matters for the
        // huge size. std::to_string below keeps six decimals, which is enough for the small widths
        // and heights.
        snprintf(size, sizeof size, "%.17g", c.size);
        // The shapes stay within about half an em whatever extents are claimed, so a claimed width
        // that is refused can be told from a measured one. The glyph is used through show_text,
        // text_path and text_extents, and ext is a global so that the check below can read it.
        std::string script = "local w, h = " + std::to_string(c.width) + ", " + std::to_string(c.height) + R"(
            local f = Cairo.user_font_face_create{render_glyph = function(sf, glyph, cr, e)
                cr:move_to(0, 0) cr:curve_to(0.4, 0.44, 0.06, 0.18, 0.29, 0.17) cr:line_to(0, -0.5) cr:fill()
                cr:rectangle(0, -0.5, 0.5, 0.5) cr:fill()
                e.x_bearing, e.y_bearing, e.width, e.height, e.x_advance = 0, -h, w, h, 1
            end}
            local s, cr = canvas(20, 20)
            cr:set_font_face(f)
            cr:set_font_size()" +
                             size + R"()
            cr:move_to(0, 10)
            cr:show_text("c")
            cr:text_path("c")
            ext = cr:text_extents("c")
        )";
        std::string log = capture_log([&] { run(script); });
        if (*c.logged)
            EXPECT_FALSE(lines_containing(log, c.logged).empty()) << size << "\nlog:\n" << log;
        else
            EXPECT_TRUE(lines_containing(log, "[ERR]").empty()) << size << "\nlog:\n" << log;
        double width = std::stod(eval("return ext.width"));
        // For an accepted glyph the claimed width must come back scaled, such as 2000 * 2 = 4000.
        // For a refused one the claim must not come through, so 2000 * 9.5 = 19000 would be a
        // failure.
        if (*c.logged)
            EXPECT_NE(width, c.size * c.width) << size;
        else
            EXPECT_DOUBLE_EQ(width, c.size * c.width) << size;
        // Objects with finalizers take two cycles in Lua: the first runs the finalizer and the
        // second frees the memory. This keeps one case's fonts from lingering into the next.
        run("collectgarbage() collectgarbage()");
    }
}

// A glyph drawing without bounds (a paint) or beyond 4096 pixels, even one
// cut short by an error, fails the glyph: cairo took 7 s and 3.4 GB to turn
// a paint and a 100 em triangle at 117 pixels per em into a path.
TEST_F(CairoTest, UserFontDrawingsWithoutBoundsFailTheGlyph) {
    // The first drawing continues after the paint, the second stops there with an error, and the
    // third is bounded but too wide: 40 em at about 117 pixels per em is roughly 4686 pixels.
    const char* drawings[] = {
        "cr:paint() cr:move_to(55, 55) cr:line_to(-45, 2) cr:line_to(0, 1) cr:fill()",
        "cr:paint() error('after the paint')",
        "cr:rectangle(0, 0, 40, 1) cr:fill()",
    };
    for (const char* drawing : drawings) {
        // The callback leaves the extents table alone, so the refusal can only come from what was
        // drawn. The negative size flips the glyph and shows that the limit goes by magnitude. "."
        // is code point 46, the glyph named in the message.
        std::string script =
            std::string("local f = Cairo.user_font_face_create{render_glyph = function(sf, g, cr, e) ") + drawing +
            R"( end}
            local s, cr = canvas(20, 20)
            cr:set_font_face(f)
            cr:set_font_size(-117.15625)
            cr:text_path("..")
        )";
        std::string log = capture_log([&] { run(script); });
        EXPECT_FALSE(lines_containing(log, "the drawing of glyph 46 has no bounds or exceeds 4096 pixels").empty())
            << drawing << "\nlog:\n"
            << log;
        run("collectgarbage() collectgarbage()");
    }
}

TEST_F(CairoTest, UserFontCallbackErrorsAreLoggedAndSwallowed) {
    // Each options string is pasted into the table given to user_font_face_create. The extents
    // tables are read back after the callback returns, so a wrong type or an entry set to nil is
    // only found then, not at the assignment.
    struct Case {
        const char* options;
        const char* logged;
    } cases[] = {
        {"render_glyph = function() error('render broke') end", "user font render_glyph error: "},
        {"render_glyph = function(sf, g, cr, e) e.x_advance = 'far' end",
         "text extents entry 'x_advance' must be a number"},
        {"render_glyph = function(sf, g, cr, e) e.width = nil end", "text extents entry 'width' must be a number"},
        {"render_glyph = function() end, init = function() error('init broke') end", "init broke"},
        {"render_glyph = function() end, init = function(sf, cr, e) e.height = {} end",
         "font extents entry 'height' must be a number"},
        {"render_glyph = function() end, unicode_to_glyph = function() return 'x' end",
         "bad glyph index returned from 'unicode_to_glyph' callback, should be number"},
        {"render_glyph = function() end, unicode_to_glyph = function() error('map broke') end", "map broke"},
        {"render_glyph = function() end, text_to_glyphs = function() return {{1, 2}} end",
         "glyph 1 should contain exactly 3 numbers"},
        {"render_glyph = function() end, text_to_glyphs = function() return {{1, 0, 0}}, {{1, -1}} end",
         "number of glyphs of text cluster 1 is negative"},
        {"render_glyph = function() end, text_to_glyphs = function() error('shaping broke') end", "shaping broke"},
    };
    for (const Case& c : cases) {
        // Text is shown, measured, converted to glyphs and shown again, so the font is used
        // several times after its first failure. The white square from (15, 15) to (20, 20) is
        // then drawn with the same context, and the pixel at (17, 17) lies inside it.
        std::string script = std::string("local f = Cairo.user_font_face_create{") + c.options + "}\n" + R"(
            local s, cr = canvas(20, 20)
            cr:set_font_face(f)
            cr:set_font_size(12)
            cr:move_to(0, 10)
            cr:show_text("AB")
            cr:text_extents("AB")
            -- A scaled font's text_to_glyphs asks for clusters too.
            cr:get_scaled_font():text_to_glyphs(0, 0, "AB")
            cr:show_text("CD")
            cr:set_source_rgb(1, 1, 1)
            cr:rectangle(15, 15, 5, 5)
            cr:fill()
            s:flush()
            after = px(s, 17, 17)
        )";
        std::string log = capture_log([&] { run(script); });
        EXPECT_FALSE(lines_containing(log, c.logged).empty()) << c.options << "\nlog:\n" << log;
        // The message must also be logged at error level, which the search for its text alone
        // doesn't show.
        EXPECT_FALSE(lines_containing(log, "[ERR]").empty()) << log;
        // Drawing after the failure still reaches the surface.
        EXPECT_EQ(eval("return after"), "ffffffff") << c.options;
        run("collectgarbage() collectgarbage()");
    }
}

// An init that raises leaves the font with cairo's default extents. One
// that leaves its context in error makes cairo free the scaled font even
// while the script holds the object handed to init; that object must not
// reach cairo afterwards.
TEST_F(CairoTest, UserFontInitFailureLeavesNoDanglingObject) {
    // A plain error leaves the context itself usable, while a restore without a matching save puts
    // it into cairo's error state. The two cases therefore end differently for the scaled font
    // that init received.
    struct Case {
        const char* failure;
        const char* afterwards;  // what kept[1]:extents() gives
    } cases[] = {
        {"error('no')", "1"},
        {"cr:restore()", "object has been released"},
    };
    for (const Case& c : cases) {
        // init stores its scaled font and context in a global, so both objects outlive the
        // callback. The later use of sf is wrapped in pcall because it may raise, and the
        // collections then run while kept still holds the two objects.
        std::string log = capture_log([&] {
            run(std::string(R"(
                kept = {}
                local f = Cairo.user_font_face_create{
                    init = function(sf, cr) kept[#kept + 1] = sf kept[#kept + 1] = cr )") +
                c.failure + R"( end,
                    render_glyph = function() end,
                }
                local sf = Cairo.scaled_font_create(f, Cairo.matrix_create(), Cairo.matrix_create())
                ok = pcall(function() return sf:extents() end)
                collectgarbage() collectgarbage()
            )");
        });
        // init adds two entries each time it runs, so two in total means that it ran exactly once.
        EXPECT_EQ(eval("return #kept"), "2") << c.failure;
        // host.run is called directly because an error is the expected outcome in one of the
        // cases. The value or the error text then goes through the same substring check.
        bool ok = host.run("return kept[1]:extents().ascent");
        std::string got = ok ? eval("return kept[1]:extents().ascent") : host.error();
        EXPECT_NE(got.find(c.afterwards), std::string::npos) << c.failure << ": " << got;
        // Dropping the kept objects runs their finalizers, which must also cope with a scaled font
        // that has already been released.
        run("kept = nil collectgarbage() collectgarbage()");
    }
}

// Collection inside a callback, and fonts outliving the objects that made them.
TEST_F(CairoTest, UserFontSurvivesCollection) {
    run(BOX_FONT);
    // The script gives up its own reference to the face and collects before the first glyph is
    // rendered, so only the context can keep the callbacks alive. Each rendering then collects
    // again while cairo is in the middle of the call.
    run(R"(
        local f = Cairo.user_font_face_create{
            render_glyph = function(sf, glyph, cr, extents)
                collectgarbage()
                cr:rectangle(0, -1, 1, 1) cr:fill()
                extents.x_advance = 1
            end,
        }
        s, cr = canvas(40, 20)
        cr:set_font_face(f)
        f = nil
        collectgarbage()
        cr:set_font_size(10) cr:set_source_rgb(1, 1, 1) cr:move_to(0, 15)
        cr:show_glyphs({{1, 0, 15}, {2, 10, 15}, {3, 20, 15}})
        s:flush()
    )");
    // The third glyph starts at (20, 15) and is a 10 pixel square, covering x 20 to 30 and y 5 to
    // 15. A lit pixel there shows that drawing went on after the collections in the earlier
    // callbacks.
    EXPECT_EQ(eval("return px(s, 25, 10)"), "ffffffff");
    run("cr = nil collectgarbage() collectgarbage()");
}

// A face's functions are held by its script objects, not the registry: a
// face whose callbacks refer to the face object is still collected.
TEST_F(CairoTest, DroppedUserFontsAreCollected) {
    // Each render_glyph closure refers to its own face and to a token whose finalizer counts it,
    // which makes a cycle through the face. The token can only be reached from that closure, so it
    // is finalized only once the closure is garbage. The registry is measured after a first face
    // has been used, which keeps one-time entries out of the growth.
    run(R"(
        collected = 0
        local function registry_size()
            local n = 0
            for _ in pairs(debug.getregistry()) do n = n + 1 end
            return n
        end
        -- The first face makes the binding's own registry entries.
        local s, cr = canvas(4, 4)
        cr:set_font_face(Cairo.user_font_face_create{render_glyph = function() end}) cr:show_text("A")
        before = registry_size()
        for i = 1, 10000 do
            local face
            local token = setmetatable({}, {__gc = function() collected = collected + 1 end})
            face = Cairo.user_font_face_create{
                render_glyph = function() return face, token end,
            }
            if i % 100 == 0 then
                -- Half of them were used for drawing.
                local s, cr = canvas(4, 4)
                cr:set_font_face(face) cr:show_text("A")
            end
        end
        collectgarbage() collectgarbage() collectgarbage()
        growth = registry_size() - before
    )");
    // The full count includes the faces that were used for drawing, so their functions must be
    // released too.
    EXPECT_EQ(eval("return collected"), "10000");
    EXPECT_EQ(eval("return growth"), "0");
}

// The functions live while any script object that uses the face lives.
TEST_F(CairoTest, AUserFontDrawsWhileAnObjectUsingItLives) {
    // The keepers are a scaled font, a face fetched back from a scaled font, and a scaled font
    // fetched from a context. The last one overwrites kept, so the context that produced it
    // becomes garbage as well.
    const char* const keepers[] = {
        "kept = Cairo.scaled_font_create(f, Cairo.matrix_create(), Cairo.matrix_create())",
        "kept = Cairo.scaled_font_create(f, Cairo.matrix_create(), Cairo.matrix_create()):get_font_face()",
        "kept = Cairo.context_create(Cairo.image_surface_create('argb32', 1, 1)) kept:set_font_face(f)"
        " kept = kept:get_scaled_font()",
    };
    for (const char* keeper : keepers) {
        // After f is dropped only kept holds the functions. It is then installed in a new context
        // and dropped too, so by the time the glyph is drawn the context is the only holder. Only
        // scaled fonts have get_scale_matrix, which decides the setter to use.
        run(std::string(R"(
            local f = Cairo.user_font_face_create{
                render_glyph = function(sf, glyph, cr, extents)
                    cr:rectangle(0, -1, 1, 1) cr:fill()
                    extents.x_advance = 1
                end,
            }
        )") +
            keeper + R"(
            f = nil
            collectgarbage() collectgarbage()
            s, cr = canvas(20, 20)
            cr:set_source_rgb(1, 1, 1)
            if kept.get_scale_matrix then cr:set_scaled_font(kept) else cr:set_font_face(kept) end
            cr:set_font_size(10)
            kept = nil
            collectgarbage() collectgarbage()
            cr:show_glyphs({{1, 5, 15}})
            s:flush()
        )");
        // The glyph is a 10 pixel square with its lower left corner at (5, 15), so it covers (8,
        // 10).
        EXPECT_EQ(eval("return px(s, 8, 10)"), "ffffffff") << keeper;
    }
    run("s, cr = nil collectgarbage() collectgarbage()");
}

// A target handed to render_glyph is cairo's recording surface.
TEST_F(CairoTest, UserFontContextTargetIsNotAnImage) {
    // select('#') counts the returned values, which tells a call that returns nothing from one
    // that returns nil. The results are globals because the callback runs inside show_text and
    // can't return them to the test.
    run(R"(
        local f = Cairo.user_font_face_create{
            render_glyph = function(sf, glyph, cr, extents)
                local t = cr:get_target()
                ntype = select('#', t:get_type())
                ok, msg = pcall(t.get_width, t)
            end,
        }
        local s, cr = canvas()
        cr:set_font_face(f) cr:show_text("A")
    )");
    EXPECT_EQ(eval("return ntype .. ' ' .. tostring(ok)"), "0 false");
    EXPECT_EQ(eval("return msg:find(\"only works on image surfaces\") ~= nil"), "true");
}

// cairo holds a font's lock while its callback draws a glyph: using the
// same font from there would hang the process, so it is a script error.
// Other fonts can still be used.
TEST_F(CairoTest, UserFontCannotUseItselfFromItsCallback) {
    // The global cr is the context drawing the text, while gcr is the one passed in for the glyph.
    // Only glyph 1, from "A", makes the nested calls; they ask for glyph 2, so they could not
    // recurse without end. pcall lets the callback carry on after each refusal and draw "Z" in
    // another font.
    run(R"(
        s, cr = canvas(40, 20)
        results = {}
        local f = Cairo.user_font_face_create{
            render_glyph = function(sf, glyph, gcr, extents)
                if glyph == 1 then
                    results[#results + 1] = select(2, pcall(sf.text_extents, sf, "B"))
                    results[#results + 1] = select(2, pcall(sf.glyph_extents, sf, {{2, 0, 0}}))
                    results[#results + 1] = select(2, pcall(sf.text_to_glyphs, sf, 0, 0, "B"))
                    results[#results + 1] = select(2, pcall(cr.show_text, cr, "B"))
                    results[#results + 1] = select(2, pcall(cr.text_extents, cr, "B"))
                    results[#results + 1] = select(2, pcall(cr.show_glyphs, cr, {{2, 0, 0}}))
                    results[#results + 1] = select(2, pcall(cr.text_path, cr, "B"))
                    gcr:select_font_face("DejaVu Sans")
                    gcr:set_font_size(1)
                    gcr:move_to(0, 0)
                    gcr:show_text("Z")
                end
                extents.x_advance = 1
            end,
            unicode_to_glyph = function(sf, unicode) return unicode - 64 end,
        }
        cr:set_font_face(f) cr:set_font_size(10) cr:set_source_rgb(1, 1, 1) cr:move_to(0, 15)
        cr:show_text("A")
        s:flush()
        lit = 0
        for y = 0, 19 do for x = 0, 9 do if px(s, x, y) ~= "00000000" then lit = lit + 1 end end end
    )");
    // Three calls go through the scaled font and four through the outer context. A call that
    // succeeded without returning anything would store nil and leave the count short.
    EXPECT_EQ(eval("return #results"), "7");
    // The first message that isn't the refusal is returned as it stands, so a failing test shows
    // what was raised.
    EXPECT_EQ(eval("for _, r in ipairs(results) do if not r:find('cannot draw or measure text with itself') then "
                   "return r end end return 'all refused'"),
              "all refused");
    // Glyph 1 draws nothing but the "Z", so lit pixels in its 10 pixel wide cell show that the
    // other font worked inside the callback.
    EXPECT_EQ(eval("return lit > 0"), "true");
}
