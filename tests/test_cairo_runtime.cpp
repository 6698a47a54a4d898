// The Cairo module inside the real talvik executable: a contest script
// draws while starting up, and a broken user font costs only its text.
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(CairoRuntime, ContestScriptDrawsAndSurvivesABrokenFont) {
    const char* script = R"(
        function setup()
            local s = Cairo.image_surface_create("argb32", 8, 8)
            local cr = Cairo.context_create(s)
            cr:set_source_rgb(1, 0, 0)
            cr:rectangle(2, 2, 4, 4)
            cr:fill()
            s:flush()
            local data = s:get_data()
            local i = 3 * 32 + 3 * 4 + 1
            Log.info(string.format("drawn %02x%02x%02x%02x", data:byte(i + 3), data:byte(i + 2),
                                   data:byte(i + 1), data:byte(i)))
            local broken = Cairo.user_font_face_create{render_glyph = function() error("no glyph") end}
            cr:set_font_face(broken)
            cr:show_text("A")
            Log.info("still running")
        end
    )";
    RuntimeFolder folder;
    pack_archive({{"Talvik_Demo_main.lua", script}}, folder.file("data_demo.bin"));
    RunResult run = folder.run({"demo"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(lines_containing(run.output, "[INF] lua: drawn ffff0000").empty()) << run.output;
    EXPECT_FALSE(lines_containing(run.output, "[ERR] user font render_glyph error: ").empty()) << run.output;
    EXPECT_FALSE(lines_containing(run.output, "no glyph").empty()) << run.output;
    EXPECT_FALSE(lines_containing(run.output, "[INF] lua: still running").empty()) << run.output;
}
