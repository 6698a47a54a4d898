// application:resample_picture through the real scripting host, on
// surfaces drawn by scripts with the Cairo module.
#include "tests/test_cairo_support.h"

namespace {

// A 2x2 picture of two black and two white opaque pixels.
const char* CHECKER = R"lua(
  checker, cr = canvas(2, 2)
  cr:set_source_rgb(0, 0, 0) cr:paint()
  cr:set_source_rgb(1, 1, 1) cr:rectangle(1, 0, 1, 1) cr:rectangle(0, 1, 1, 1) cr:fill()
  checker:flush()
)lua";

}  // namespace

TEST_F(CairoTest, ResamplePicture) {
    // The script assigns checker and cr as globals, which is why the later run and eval calls can
    // still reach them.
    run(CHECKER);
    // Box halving averages in linear light: 186, not 128.
    run("half = application:resample_picture(checker, 1, 1, 'box')");
    // Two white pixels of four average to 0.5 in linear light, and 0.5 ^ (1 / 2.2) * 255 is about
    // 186, or ba in hex.
    EXPECT_EQ(eval("return px(half, 0, 0)"), "ffbababa");
    EXPECT_EQ(eval("return half:get_width() .. 'x' .. half:get_height() .. ' ' .. half:get_format()"), "1x1 argb32");

    // Four arguments mean lanczos4.
    run("big = application:resample_picture(checker, 7, 5) "
        "named = application:resample_picture(checker, 7, 5, 'lanczos4')");
    EXPECT_EQ(eval("return big:get_data() == named:get_data()"), "true");
    EXPECT_EQ(eval("return big:get_width() .. 'x' .. big:get_height()"), "7x5");
    // Even a resampled copy is a surface object of its own, never the source handed back.
    EXPECT_EQ(eval("return big == checker"), "false");

    // The source's format is kept; the result outlives its source.
    run("rgb = Cairo.image_surface_create('rgb24', 3, 3) "
        "local c = Cairo.context_create(rgb) c:set_source_rgb(1, 0, 0) c:paint() rgb:flush() "
        "small = application:resample_picture(rgb, 2, 2, 'tent') rgb = nil collectgarbage()");
    // By now rgb has been set to nil and collected, so reading small also proves that it does not
    // lean on the source's pixels.
    EXPECT_EQ(eval("return small:get_format()"), "rgb24");
    // The leading 00 is the byte rgb24 does not use, which the resampler leaves at zero.
    EXPECT_EQ(eval("return px(small, 1, 1)"), "00ff0000");
}

TEST_F(CairoTest, ResamplePictureErrors) {
    run(CHECKER);
    // One surface has a format that is not accepted, the other is a single column over the 16384
    // limit.
    run("a8 = Cairo.image_surface_create('a8', 4, 4) "
        "wide = Cairo.image_surface_create('argb32', 16385, 1)");
    // Refusals by the resampler itself share this one text, whatever the cause; only arguments of
    // the wrong type are named by number.
    const char* FAIL = "Could not resample image";
    // 2 ^ 40 does not fit a 32-bit int and must not be cut down to one: its low 32 bits are 0.
    // Leaving the filter out means lanczos4, but an explicit nil is an error. Filter names are
    // case-sensitive. The last call uses a dot instead of a colon, so checker lands where the
    // application object belongs.
    expect_errors(host, {
                            {"application:resample_picture(a8, 2, 2)", FAIL},
                            {"application:resample_picture(wide, 2, 2)", FAIL},
                            {"application:resample_picture(checker, 2, 2, 'Lanczos4')", FAIL},
                            {"application:resample_picture(checker, 0, 2)", FAIL},
                            {"application:resample_picture(checker, 2, -1)", FAIL},
                            {"application:resample_picture(checker, 40000, 2)", FAIL},
                            {"application:resample_picture(checker, 2 ^ 40, 2)", FAIL},
                            {"local s = canvas(2, 2) s:finish() application:resample_picture(s, 1, 1)", FAIL},
                            // (a method call's messages count the arguments after the object)
                            {"application:resample_picture(checker, 2, 2, nil)",
                             "bad argument #4 to 'resample_picture' (string expected, got nil)"},
                            {"application:resample_picture(checker, 'wide', 2)",
                             "bad argument #2 to 'resample_picture' (number expected, got string)"},
                            {"application:resample_picture(checker, 2)",
                             "bad argument #3 to 'resample_picture' (number expected, got no value)"},
                            {"application:resample_picture(cr, 2, 2)", "bad argument #1 to 'resample_picture'"},
                            {"application.resample_picture(checker, 2, 2)",
                             "bad argument #1 to 'resample_picture' (Talvik.Application expected"},
                        });
}
