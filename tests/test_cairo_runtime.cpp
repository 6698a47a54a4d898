// The Cairo module inside the real talvik executable: a contest script
// draws while starting up, and a broken user font costs only its text.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

// The collector is told about pixel memory: a script that resamples and
// drops the results stays small without calling collectgarbage().
TEST(CairoRuntime, DroppedSurfacesAreCollectedWithoutAskingForIt) {
    const char* script = R"(
        function setup()
            local source = Cairo.image_surface_create("argb32", 512, 512)
            for i = 1, 100 do
                application:resample_picture(source, 2048, 2048, "box")
            end
            for line in io.lines("/proc/self/status") do
                local peak = line:match("^VmHWM:%s*(%d+) kB")
                if peak then Log.info("peak " .. peak) end
            end
        end
    )";
    RuntimeFolder folder;
    pack_archive({{"Talvik_Demo_main.lua", script}}, folder.file("data_demo.bin"));
    // The sanitizer build holds freed blocks back for a while: keep that short.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=16";
    RunResult run = folder.run({"demo"}, {options});
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> lines = lines_containing(run.output, "[INF] lua: peak ");
    ASSERT_EQ(lines.size(), 1u) << run.output;
    long peak_kb = std::atol(lines[0].substr(lines[0].find("peak ") + 5).c_str());
    EXPECT_GT(peak_kb, 0);
    EXPECT_LT(peak_kb, 200 * 1024) << "peak resident size in kB";
}
