// Surfaces and patterns of the Cairo module.
#include "tests/test_cairo_support.h"

#include "lua/cairo/CairoLua.h"

using namespace talvik;

// Drives the module's surface and pattern objects with short Lua chunks and compares the strings
// that come back. A chunk passed to run() sets Lua globals, which later eval() calls in the same
// test read; the fixture gives each test its own host, so nothing carries over between tests.
// Chunks that must raise go through expect_errors(), which looks for a part of the message. The
// cairo C API is called directly in two places: to wrap a surface type that these scripts do not
// create, and to read a written PNG back independently of the module.
TEST_F(CairoTest, ImageSurfaceQueries) {
    run("s = Cairo.image_surface_create('argb32', 3, 2)");
    EXPECT_EQ(eval("return s:get_type() .. ' ' .. s:get_content() .. ' ' .. s:get_format()"),
              "image color-alpha argb32");
    EXPECT_EQ(eval("return s:get_width() .. 'x' .. s:get_height()"), "3x2");
    // Three argb32 pixels of 4 bytes make a stride of 12, and two such rows make 24 bytes of data.
    EXPECT_EQ(eval("local d, stride = s:get_data() return #d .. ' ' .. stride"), "24 12");
    EXPECT_EQ(eval("return Cairo.image_surface_create('rgb24', 0, 0):get_width()"), "0");
    EXPECT_EQ(eval("return Cairo.image_surface_create('a1', 1, 1):get_format()"), "a1");
    // The fraction is dropped, not rounded: 3 pixels of 4 bytes give 12, where 4 pixels would give
    // 16.
    EXPECT_EQ(eval("return Cairo.format_stride_for_width('argb32', 3.7)"), "12");
    // 33 one-bit pixels do not fit in one 32-bit word, and cairo aligns rows to whole words, so
    // the row takes two words or 8 bytes.
    EXPECT_EQ(eval("return Cairo.format_stride_for_width('a1', 33)"), "8");
    run("s:set_device_offset(2, 3) s:set_fallback_resolution(100, 200)");
    EXPECT_EQ(eval("return table.concat({s:get_device_offset()}, ',')"), "2,3");
    EXPECT_EQ(eval("return table.concat({s:get_fallback_resolution()}, ',')"), "100,200");
    EXPECT_EQ(eval("return s:has_show_text_glyphs()"), "false");
    EXPECT_EQ(eval("return getmetatable(s:get_font_options())._NAME"), "cairo font options object");
    // finish() has to come last, because cairo accepts no further page output on a finished
    // surface.
    run("s:flush() s:copy_page() s:show_page() s:finish()");
    // The similar surface of an image surface is an image surface.
    run("sim = Cairo.surface_create_similar(Cairo.image_surface_create('rgb24', 1, 1), 'color', 5, 4)");
    EXPECT_EQ(eval("return sim:get_type() .. ' ' .. sim:get_width() .. ' ' .. sim:get_content()"), "image 5 color");
}

TEST_F(CairoTest, NonImageSurfacesRefuseImageMethods) {
    cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr);
    // The Lua object is still used after the creator's reference is dropped below, so it has to
    // hold a reference of its own.
    push_surface(host.L(), recording);
    lua_setglobal(host.L(), "rec");
    cairo_surface_destroy(recording);
    // cairo's recording type has no name here.
    EXPECT_EQ(eval("return select('#', rec:get_type())"), "0");
    // select('#', ...) counts the results, so "0" means that nothing at all is returned; an
    // explicit nil would count as 1.
    EXPECT_EQ(eval("return select('#', rec:get_data())"), "0");
    EXPECT_EQ(eval("return rec:get_content()"), "color-alpha");
    // Unlike get_type and get_data, which return nothing here, the size and format queries raise.
    // The "test:1:" in the first message is the chunk name and line of the calling script.
    expect_errors(host, {
                            {"rec:get_width()", "test:1: method 'get_width' only works on image surfaces"},
                            {"rec:get_height()", "method 'get_height' only works on image surfaces"},
                            {"rec:get_format()", "method 'get_format' only works on image surfaces"},
                        });
}

TEST_F(CairoTest, SurfaceFromData) {
    // 2x2 argb32: opaque red, green, blue, white in memory order b, g, r, a.
    run(R"(
        data = "\0\0\255\255" .. "\0\255\0\255" .. "\255\0\0\255" .. "\255\255\255\255"
        s = Cairo.image_surface_create_from_data(data, "argb32", 2, 2, 8)
    )");
    // px() turns the memory order b, g, r, a into aarrggbb, so the first pixel's bytes 0, 0, 255,
    // 255 read as ffff0000. The second row starts at byte 8, the stride given above.
    EXPECT_EQ(eval("return px(s, 0, 0) .. px(s, 1, 0) .. px(s, 0, 1) .. px(s, 1, 1)"),
              "ffff0000ff00ff00ff0000ffffffffff");
    // Drawing changes the copy, not the string.
    run("local cr = Cairo.context_create(s) cr:set_source_rgb(0, 0, 0) cr:paint() s:flush()");
    // Byte 3 of the string is the red byte of the first pixel. It is still 255 after the surface
    // has been painted black.
    EXPECT_EQ(eval("return px(s, 0, 0) .. ' ' .. data:byte(3)"), "ff000000 255");
    // The string is exactly long enough: 33 one-bit pixels need a stride of 8, and 8 x 2 rows is
    // 16 bytes. The doubled backslash leaves the \0 escape for Lua to read.
    EXPECT_EQ(eval("return Cairo.image_surface_create_from_data(('\\0'):rep(16), 'a1', 33, 2, 8):get_width()"), "33");
    // An empty image needs no data, so an empty string and a stride of 0 pass the checks.
    EXPECT_EQ(eval("return Cairo.image_surface_create_from_data('', 'rgb24', 0, 0, 0):get_width()"), "0");
    // cairo's own stride rule (a multiple of 4) gives an error surface,
    // which is returned like any other.
    EXPECT_EQ(eval("return Cairo.image_surface_create_from_data(('\\0'):rep(12), 'a8', 2, 2, 6):get_width()"), "0");
}

// Bad sizes are argument errors raised before cairo sees them, and NaN and infinity are refused as
// well as negative numbers. Sizes and stride are checked before the data length, as the cases with
// an empty string show: they report the bad number, not the short data. For a 2x2 argb32 image the
// smallest stride is 2 x 4 = 8 and the smallest string 8 x 2 = 16 bytes, so a stride of 4 and a
// string of 15 bytes both fail.
TEST_F(CairoTest, SurfaceChecks) {
    expect_errors(
        host,
        {
            {"Cairo.image_surface_create('rgb24', -1, 0)",
             "bad argument #2 to 'image_surface_create' (image width cannot be negative)"},
            {"Cairo.image_surface_create('rgb24', 0, -1)",
             "bad argument #3 to 'image_surface_create' (image height cannot be negative)"},
            {"Cairo.image_surface_create('rgb24', 0/0, 1)",
             "bad argument #2 to 'image_surface_create' (image width must be a finite number)"},
            {"Cairo.image_surface_create('rgb24', 1, -math.huge)",
             "bad argument #3 to 'image_surface_create' (image height must be a finite number)"},
            {"Cairo.surface_create_similar(Cairo.image_surface_create('a8', 1, 1), 'color', math.huge, 1)",
             "bad argument #3 to 'surface_create_similar' (image width must be a finite number)"},
            {"Cairo.image_surface_create_from_data('', 'argb32', 0/0, 2, 8)",
             "bad argument #3 to 'image_surface_create_from_data' (image width must be a finite number)"},
            {"Cairo.image_surface_create_from_data('', 'argb32', 2, 1/0, 8)", "image height must be a finite number"},
            {"Cairo.image_surface_create_from_data('', 'argb32', 2, 2, 0/0)",
             "bad argument #5 to 'image_surface_create_from_data' (stride must be a finite number)"},
            {"Cairo.image_surface_create('rgb16', 1, 1)", "invalid option 'rgb16'"},
            {"Cairo.image_surface_create('rgb24', 'x', 1)", "number expected, got string"},
            {"Cairo.surface_create_similar(Cairo.image_surface_create('a8', 1, 1), 'color', -1, 1)",
             "bad argument #3 to 'surface_create_similar' (image width cannot be negative)"},
            {"Cairo.surface_create_similar(Cairo.image_surface_create('a8', 1, 1), 'color', 1, -1)",
             "bad argument #4 to 'surface_create_similar' (image height cannot be negative)"},
            {"Cairo.surface_create_similar(Cairo.image_surface_create('a8', 1, 1), 'colour', 1, 1)",
             "invalid option 'colour'"},
            {"Cairo.surface_create_similar(5, 'color', 1, 1)",
             "a2cc3c86-4178-4f4f-86b0-05fb962fe6fa expected, got number"},
            {"Cairo.image_surface_create_from_data(('x'):rep(16), 'argb32', 2, 2, 4)",
             "bad argument #5 to 'image_surface_create_from_data' (stride value too small for this width and pixel "
             "format)"},
            {"Cairo.image_surface_create_from_data(('x'):rep(16), 'a1', 33, 2, 4)", "stride value too small"},
            {"Cairo.image_surface_create_from_data(('x'):rep(16), 'a8', 5, 2, 4)", "stride value too small"},
            {"Cairo.image_surface_create_from_data(('x'):rep(15), 'argb32', 2, 2, 8)",
             "bad argument #1 to 'image_surface_create_from_data' (image data string not long enough for this image "
             "size)"},
            {"Cairo.image_surface_create_from_data('', 'argb32', -2, 2, 8)",
             "bad argument #3 to 'image_surface_create_from_data' (image width cannot be negative)"},
            {"Cairo.image_surface_create_from_data('', 'argb32', 2, -2, 8)",
             "bad argument #4 to 'image_surface_create_from_data' (image height cannot be negative)"},
            // A negative stride never reaches an allocation.
            {"Cairo.image_surface_create_from_data('', 'argb32', 0, 2, -8)", "stride value too small"},
            // stride x height wraps to 0 in 32 bits; in 64 it is far beyond the data.
            {"Cairo.image_surface_create_from_data(('x'):rep(64), 'argb32', 16, 65536, 65536)", "not long enough"},
            {"Cairo.image_surface_create_from_data(('x'):rep(64), 'a8', 1, 2^31 - 1, 2^31 - 1)", "not long enough"},
            {"Cairo.image_surface_create_from_data(('x'):rep(64), 'a8', 1, 2^40, 2^40)", "not long enough"},
        });
}

// A finished surface has given its pixels back: reading them is refused,
// whichever way the surface was made and finished.
TEST_F(CairoTest, FinishedSurfacesKeepNoPixels) {
    // Each chunk leaves its finished surface in the global s. The sizes are kept above zero so
    // that the width check in the loop can tell a remembered size from a cleared one.
    const char* const makes[] = {
        "s = Cairo.image_surface_create('argb32', 2000, 2000) s:finish()",
        "s = Cairo.image_surface_create('rgb24', 3, 3) s:finish()",
        "s = Cairo.image_surface_create_from_data(('x'):rep(64), 'argb32', 4, 4, 16) s:finish()",
        // Finished through another object wrapping the same surface.
        "s = Cairo.image_surface_create('argb32', 8, 8) Cairo.context_create(s):get_target():finish()",
    };
    // get_data names the reason for its refusal, while resample_picture reports one general
    // message for whatever it cannot read.
    for (const char* make : makes) {
        run(make);
        expect_errors(host, {{"s:get_data()", "calling 'get_data' on bad self (surface has been finished)"},
                             {"application:resample_picture(s, 2, 2)", "Could not resample image"}});
        // Its sizes are still known.
        EXPECT_EQ(eval("return s:get_width() > 0"), "true") << make;
    }
    // Once in error a surface hides its finishing: its pixels stay untouched too.
    TempDir dir;
    // The case table below stores only the character pointer of this string, so the string must
    // stay alive, unchanged, until expect_errors() has returned.
    std::string write = "s:write_to_png(" + lua_string(dir.file("shot.png")) + ")";
    // The order matters: the negative resolution first puts the surface in cairo's invalid matrix
    // error, and finish() then runs on a surface already in error. Its status keeps the first
    // error, so a check for the finished status alone would miss that the pixels are gone.
    run("s = Cairo.image_surface_create('argb32', 2000, 2000) s:set_fallback_resolution(1, -4) s:finish()");
    expect_errors(host,
                  {{"s:get_data()", "calling 'get_data' on bad self (surface is in an error state: invalid matrix"},
                   {write.c_str(), "surface is in an error state"},
                   {"application:resample_picture(s, 2, 2)", "Could not resample image"}});
}

// A surface written as PNG where scripts may write files (the rule of
// save_debug_file), read back with cairo.
TEST_F(CairoTest, WriteToPng) {
    TempDir dir;
    std::string path = dir.file("shot.png");
    // Two corner pixels are painted, opaque red at (0, 0) and half-transparent blue at (2, 1); the
    // rest stays transparent. That makes swapped rows, columns or channels show up in the
    // comparison.
    run(R"(
        s, cr = canvas(3, 2)
        cr:set_source_rgba(1, 0, 0, 1) cr:rectangle(0, 0, 1, 1) cr:fill()
        cr:set_source_rgba(0, 0, 1, 0.5) cr:rectangle(2, 1, 1, 1) cr:fill()
        s:flush()
    )");
    run("s:write_to_png(" + lua_string(path) + ")");
    cairo_surface_t* back = cairo_image_surface_create_from_png(path.c_str());
    // This has to be an ASSERT: on an error surface cairo returns a null data pointer, which the
    // pixel reads below would dereference.
    ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(back), 3);
    EXPECT_EQ(cairo_image_surface_get_height(back), 2);
    // cairo stores an argb32 pixel as one 32-bit number in the machine's own byte order, so
    // reading whole words gives 0xAARRGGBB without reordering bytes.
    const uint32_t* row0 = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(back));
    // The stride counts bytes, so it is added to the byte pointer before the cast to 32-bit
    // pixels.
    const uint32_t* row1 =
        reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(back) + cairo_image_surface_get_stride(back));
    EXPECT_EQ(row0[0], 0xffff0000u);
    EXPECT_EQ(row0[1], 0x00000000u);
    // An alpha of 0.5 is stored as 0x80, or 128 of 255. Only the alpha is compared, by shifting
    // the three colour bytes out.
    EXPECT_EQ(row1[2] >> 24, 0x80u);
    cairo_surface_destroy(back);
    // Opening and writing fail with different messages. On Linux /dev/full opens normally but
    // refuses the data for lack of space, so it reaches the second kind.
    expect_errors(host, {
                            {"s:write_to_png('/nonexistent-folder/shot.png')",
                             "Could not open file /nonexistent-folder/shot.png for writing"},
                            {"s:write_to_png('/dev/full')", "Could not write file /dev/full"},
                            {"s:write_to_png()", "bad argument #1 to 'write_to_png' (string expected, got no value)"},
                            {"local f = Cairo.image_surface_create('a8', 2, 2) f:finish() f:write_to_png('x.png')",
                             "surface has been finished"},
                        });
}

// cairo's status text, so that a silent failure can be seen.
TEST_F(CairoTest, StatusOfEveryKind) {
    run("s, cr = canvas()");
    // The object field is a Lua expression that is put in front of ":status()", which is why the
    // function literal is wrapped in parentheses and called. Creating the oversized surface does
    // not raise; its error shows only in the status, and a pattern made from that surface carries
    // the same one.
    struct Case {
        const char* object;
        const char* status;
    } cases[] = {
        {"cr", "no error has occurred"},
        {"s", "no error has occurred"},
        {"cr:get_source()", "no error has occurred"},
        {"cr:get_font_face()", "no error has occurred"},
        {"cr:get_scaled_font()", "no error has occurred"},
        {"Cairo.image_surface_create('argb32', 2^31 - 1, 2)",
         "invalid value (typically too big) for the size of the input (surface, pattern, etc.)"},
        {"Cairo.pattern_create_for_surface(Cairo.image_surface_create('argb32', 2^31 - 1, 2))",
         "invalid value (typically too big) for the size of the input (surface, pattern, etc.)"},
        {"(function() local c = Cairo.context_create(s) c:restore() return c end)()",
         "cairo_restore() without matching cairo_save()"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(std::string("return ") + c.object + ":status()"), c.status) << c.object;
}

// The pixel copy lives as long as the cairo surface, which a context keeps.
TEST_F(CairoTest, SurfaceFromDataOutlivesItsObject) {
    // The string holds 8 rows of 8 pixels at 4 bytes, so the stride is 32. After the two
    // collections only the context keeps the surface, and painting then writes to the copied
    // pixels. Pixel (7, 7) is the last one, at bytes 252 to 255 of the 256.
    run(R"(
        local s = Cairo.image_surface_create_from_data(("\0"):rep(4 * 8 * 8), "argb32", 8, 8, 32)
        cr = Cairo.context_create(s)
        s = nil
        collectgarbage() collectgarbage()
        cr:set_source_rgb(1, 1, 1) cr:paint()
        local t = cr:get_target() t:flush()
        pixel = px(t, 7, 7)
    )");
    EXPECT_EQ(eval("return pixel"), "ffffffff");
    // The context held the last reference, so this is where the surface and its pixel copy are
    // released.
    run("cr = nil collectgarbage() collectgarbage()");
}

TEST_F(CairoTest, SurfaceEqualityAndCollection) {
    // Each get_target() call makes a new Lua object around the same cairo surface. == compares the
    // surfaces behind the objects and gives true, while rawequal compares the objects themselves
    // and gives false.
    run("s, cr = canvas() a = cr:get_target() b = cr:get_target()");
    EXPECT_EQ(eval("return tostring(a == b) .. tostring(a == s) .. tostring(rawequal(a, b))"), "truetruefalse");
    EXPECT_EQ(eval("return a == Cairo.image_surface_create('a8', 1, 1)"), "false");
    // With every Lua object for the surface collected, paint() still has a target, because the
    // context keeps its own reference.
    run("a = nil b = nil s = nil collectgarbage() cr:paint()");
}

TEST_F(CairoTest, Gradients) {
    run(R"(
        lin = Cairo.pattern_create_linear(0, 0, 10, 0)
        lin:add_color_stop_rgb(0, 1, 0, 0)
        lin:add_color_stop_rgba(1, 0, 0, 1, 0.5)
        rad = Cairo.pattern_create_radial(1, 2, 3, 4, 5, 6)
        s, cr = canvas(10, 1)
        cr:set_source(lin) cr:paint() s:flush()
    )");
    EXPECT_EQ(eval("return lin:get_type() .. ' ' .. rad:get_type()"), "linear radial");
    // A stop comes back as offset, red, green, blue, alpha. The one added without an alpha reads
    // back with alpha 1.
    EXPECT_EQ(eval(R"(local stops = lin:get_color_stops()
        return #stops .. ': ' .. table.concat(stops[1], ',') .. ' / ' .. table.concat(stops[2], ','))"),
              "2: 0,1,0,0,1 / 1,0,0,1,0.5");
    EXPECT_EQ(eval("return table.concat({lin:get_linear_points()}, ',')"), "0,0,10,0");
    // The six numbers are x, y and radius of the first circle, then the same of the second.
    EXPECT_EQ(eval("return table.concat({rad:get_radial_circles()}, ',')"), "1,2,3,4,5,6");
    EXPECT_EQ(eval("return #rad:get_color_stops()"), "0");
    // Red at the left end, mostly blue at the right.
    EXPECT_EQ(eval("local p = px(s, 0, 0) return p:sub(3, 4) > p:sub(7, 8)"), "true");
    // In aarrggbb, characters 3-4 are red and 7-8 blue. Two-digit lowercase hex sorts as text in
    // numeric order, so the strings can be compared directly. The falling alpha scales both
    // channels alike and does not change which is larger.
    EXPECT_EQ(eval("local p = px(s, 9, 0) return p:sub(7, 8) > p:sub(3, 4)"), "true");
}

TEST_F(CairoTest, SolidAndSurfacePatterns) {
    // These fractions are exact in binary, so they print back as the same text after passing
    // through cairo.
    run("solid = Cairo.pattern_create_rgba(0.25, 0.5, 0.75, 1) s = Cairo.image_surface_create('rgb24', 2, 2) "
        "sp = Cairo.pattern_create_for_surface(s)");
    EXPECT_EQ(eval("return table.concat({solid:get_rgba()}, ',')"), "0.25,0.5,0.75,1");
    EXPECT_EQ(eval("return Cairo.pattern_create_rgb(1, 0, 0):get_type()"), "solid");
    // == is used because what counts is the cairo surface behind the result, not which Lua object
    // wraps it.
    EXPECT_EQ(eval("return tostring(sp:get_surface() == s) .. ' ' .. sp:get_type()"), "true surface");
    // The setter cases change the shared pattern sp and read the value back in the same chunk. The
    // last case shows that pattern equality goes by the pattern and not by its surface: two
    // patterns over one surface differ.
    struct Case {
        const char* code;
        const char* result;
    } cases[] = {
        {"sp:set_extend('reflect') return sp:get_extend()", "reflect"},
        {"sp:set_filter('nearest') return sp:get_filter()", "nearest"},
        {"sp:set_matrix({2, 0, 0, 2, 1, 1}) return table.concat(sp:get_matrix(), ',')", "2,0,0,2,1,1"},
        {"return sp == Cairo.pattern_create_for_surface(s)", "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.code), c.result) << c.code;
}

TEST_F(CairoTest, PatternChecks) {
    run("solid = Cairo.pattern_create_rgb(1, 0, 0) lin = Cairo.pattern_create_linear(0, 0, 1, 1) "
        "lin:add_color_stop_rgb(0, 1, 0, 0) lin:add_color_stop_rgb(1, 0, 0, 1)");
    // Argument numbers leave out the object before the colon, so the missing alpha of
    // add_color_stop_rgba is #5. A matrix is read as six values, and a table of five fails at the
    // sixth. The call written with a dot passes a surface as self, which the pattern method
    // refuses.
    expect_errors(host, {
                            {"solid:add_color_stop_rgb(0, 1, 0, 0)",
                             "test:1: add_color_stop_rgb() only works on gradient patterns"},
                            // The type is tested before the numbers are read.
                            {"solid:add_color_stop_rgba()", "add_color_stop_rgba() only works on gradient patterns"},
                            {"lin:add_color_stop_rgba(0, 1, 0, 0)",
                             "bad argument #5 to 'add_color_stop_rgba' (number expected, got no value)"},
                            {"solid:get_color_stops()", "test:1: pattern is not a gradient"},
                            {"lin:get_rgba()", "test:1: pattern is not a solid color"},
                            {"solid:get_linear_points()", "pattern is not a linear gradient"},
                            {"lin:get_radial_circles()", "pattern is not a radial gradient"},
                            {"lin:get_surface()", "pattern is not a surface pattern"},
                            {"lin:set_extend('wrap')", "invalid option 'wrap'"},
                            {"lin:set_filter('cubic')", "invalid option 'cubic'"},
                            {"lin:set_matrix({1, 2, 3, 4, 5})", "value 6 in matrix isn't a number"},
                            {"lin.get_type(Cairo.image_surface_create('a8', 1, 1))",
                             "20864818-7282-49ad-8a0f-43f015a4a470 expected, got userdata"},
                            {"Cairo.pattern_create_linear(0, 0, 1)", "bad argument #4 to 'pattern_create_linear'"},
                            {"Cairo.pattern_create_for_surface(lin)", "a2cc3c86-4178-4f4f-86b0-05fb962fe6fa expected"},
                        });
}

TEST_F(CairoTest, PopGroupGivesSurfacePattern) {
    // push_group() sends drawing to a temporary surface and pop_group() hands that surface back as
    // a pattern. For an image target the temporary surface is an image too.
    run("s, cr = canvas() cr:push_group() p = cr:pop_group()");
    EXPECT_EQ(eval("return p:get_type() .. ' ' .. p:get_surface():get_type()"), "surface image");
}
