// End to end on a real X11 window: the real executable on an archive packed
// by talvik-pack, under a private Xvfb; xdotool moves the pointer, clicks,
// presses a key and types; the script logs what its handlers got, and a
// screenshot of the window shows what the draw handler drew.
// Linux only: X11 input sent with xdotool.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/Xvfb.h"

namespace {

const char* SCRIPT = R"(
function setup()
    application:create_window_size_border(200, 150)
    local w = application:get_window()
    local colour = {1, 0, 0}
    w:set_draw_func(function(cr)
        cr:set_source_rgb(0, 0, 1)
        cr:paint()
        cr:set_source_rgb(colour[1], colour[2], colour[3])
        cr:rectangle(20, 20, 40, 40)
        cr:fill()
        -- Idle callbacks run after the frame has been presented.
        local drawn = table.concat(colour, ',')
        application:invoke_idle(function() Log.info('drawn ' .. drawn) end)
    end)
    w:set_mouse_move_handler(function(x, y) Log.info('move ' .. x .. ' ' .. y) end)
    w:set_mouse_down_handler(function(x, y, b)
        Log.info('down ' .. x .. ' ' .. y .. ' ' .. b)
        colour = {0, 1, 0}
        w:invalidate({left = 20, top = 20, width = 40, height = 40})
    end)
    w:set_mouse_up_handler(function(x, y, b) Log.info('up ' .. x .. ' ' .. y .. ' ' .. b) end)
    w:set_key_down_handler(function(name, shift, ctrl, alt)
        Log.info('key ' .. name .. ' ' .. tostring(shift) .. ' ' .. tostring(ctrl) .. ' ' .. tostring(alt))
        if name == 'Escape' then w:request_close() end
    end)
    w:set_text_input_handler(function(text) Log.info('text ' .. text) end)
    w:invalidate()
end
)";

// The window's pixel at (x, y) as 0xRRGGBB, from a screenshot by ImageMagick.
uint32_t screenshot_pixel(const std::string& display, const std::string& window_id, const std::string& dir, int x,
                          int y, int window_width = 200) {
    std::string rgb = dir + "/shot.rgb";
    RunResult shot =
        run_program({"/usr/bin/import", "-display", display, "-window", window_id, "-depth", "8", "rgb:" + rgb});
    EXPECT_EQ(shot.status, 0) << shot.output;
    std::string bytes = read_file(rgb);
    // The shot is the window alone.
    size_t at = (size_t(y) * size_t(window_width) + size_t(x)) * 3;
    if (bytes.size() < at + 3) {
        ADD_FAILURE() << "screenshot too small: " << bytes.size();
        return 0;
    }
    return uint32_t(uint8_t(bytes[at])) << 16 | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint8_t(bytes[at + 2]);
}

// The X11, D-Bus and GL libraries keep blocks until exit that the leak
// checker cannot follow (some reached only through driver modules already
// unloaded then). Leaks of our own code are checked by the in-process tests.
const char NO_LEAK_CHECK[] = "ASAN_OPTIONS=detect_leaks=0";

TEST(X11EndToEnd, InputReachesTheScriptAndTheDrawingReachesTheScreen) {
    if (!XvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    XvfbServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    RuntimeFolder folder;
    pack_archive({{"Talvik_main.lua", SCRIPT}}, folder.file("data_base.bin"));
    std::string log = folder.file("out.log");
    std::vector<std::string> env = {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", NO_LEAK_CHECK};
    BackgroundProgram talvik({folder.file("talvik")}, folder.path(), env, log);
    ASSERT_TRUE(wait_for_text(log, "drawn 1,0,0", 20000)) << read_file(log);

    auto xdotool = [&](std::vector<std::string> args) { return ::xdotool(x.display(), args); };
    std::string id = find_talvik_window(x.display());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(screenshot_pixel(x.display(), id, folder.path(), 40, 40), 0xFF0000u);
    EXPECT_EQ(screenshot_pixel(x.display(), id, folder.path(), 100, 100), 0x0000FFu);

    xdotool({"windowfocus", "--sync", id});
    xdotool({"mousemove", "--window", id, "30", "40"});
    ASSERT_TRUE(wait_for_text(log, "move 30 40", 10000)) << read_file(log);
    xdotool({"click", "1"});
    ASSERT_TRUE(wait_for_text(log, "drawn 0,1,0", 10000)) << read_file(log);
    xdotool({"key", "shift+a"});
    xdotool({"type", "hi"});
    ASSERT_TRUE(wait_for_text(log, "text i", 10000)) << read_file(log);
    EXPECT_EQ(screenshot_pixel(x.display(), id, folder.path(), 40, 40), 0x00FF00u);
    EXPECT_EQ(screenshot_pixel(x.display(), id, folder.path(), 10, 10), 0x0000FFu);

    xdotool({"key", "Escape"});
    EXPECT_EQ(talvik.wait_exit(10000), 0) << read_file(log);
    std::string out = read_file(log);
    for (const char* line : {"down 30 40 1", "up 30 40 1", "key A true false false", "text A",
                             "key H false false false", "text h", "text i", "key Escape"}) {
        EXPECT_EQ(lines_containing(out, line).size(), 1u) << line << "\n" << out;
    }
}

// SDL finds no DPI under Xvfb; the X server's own answer (the screen's size
// in millimetres, which -dpi sets) is used before 1.0.
TEST(X11EndToEnd, TheDpiScaleIsTheXServersWhenSdlHasNone) {
    if (!XvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    XvfbServer x(640, 480, {"-dpi", "192"});
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    RuntimeFolder folder;
    pack_archive({{"Talvik_main.lua",
                   "function setup() Log.info(string.format('dpi scale %.2f', "
                   "application:get_dpi_scale())) end"}},
                 folder.file("data_base.bin"));
    RunResult run = folder.run({}, {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", NO_LEAK_CHECK});
    EXPECT_EQ(run.status, 0) << run.output;
    // 640 pixels over the 85 mm that Xvfb rounds 192 dpi to.
    EXPECT_EQ(lines_containing(run.output, "dpi scale 1.99").size(), 1u) << run.output;
}

}  // namespace
