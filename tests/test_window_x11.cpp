// End to end on a real X11 window: the real executable on an archive packed
// by talvik-pack, under a private Xvfb; xdotool moves the pointer, clicks,
// presses a key and types; the script logs what its handlers got, and a
// screenshot of the window shows what the draw handler drew.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "Xvfb.h"

namespace {

// Each handler writes a log line, which is how the test, in another process, sees what arrived.
// The draw handler joins the colour into a string before it queues the idle callback, so the line
// names the colour of that frame even if a click changes it in between. A press turns the square
// green and invalidates only its 40 x 40 area.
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
uint32_t screenshot_pixel(const std::string& display, const std::string& window_id,
                          const std::string& dir, int x, int y) {
    std::string rgb = dir + "/shot.rgb";
    RunResult shot = run_program({"/usr/bin/import", "-display", display, "-window", window_id,
                                  "-depth", "8", "rgb:" + rgb});
    // An ASSERT cannot be used in a function that returns a value, so a failed screenshot is
    // recorded here and the size check below still guards the read.
    EXPECT_EQ(shot.status, 0) << shot.output;
    std::string bytes = read_file(rgb);
    // The shot is the window alone: 200 pixels to a row.
    size_t at = (size_t(y) * 200 + size_t(x)) * 3;
    // Three bytes a pixel: (40, 40) starts at (40 * 200 + 40) * 3 = 24120, so at least 24123 bytes
    // are needed.
    if (bytes.size() < at + 3) {
        ADD_FAILURE() << "screenshot too small: " << bytes.size();
        return 0;
    }
    // Without the uint8_t casts a byte such as 0xFF could be a negative char and, sign-extended,
    // overwrite the other channels.
    return uint32_t(uint8_t(bytes[at])) << 16 | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint8_t(bytes[at + 2]);
}

TEST(X11EndToEnd, InputReachesTheScriptAndTheDrawingReachesTheScreen) {
    if (!XvfbServer::available()) GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    XvfbServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    RuntimeFolder folder;
    pack_archive({{"Talvik_main.lua", SCRIPT}}, folder.file("data_base.bin"));
    std::string log = folder.file("out.log");
    std::vector<std::string> env = {
        "DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11",
        "LSAN_OPTIONS=suppressions=" TALVIK_SOURCE_DIR "/tests/lsan.supp"};
    // Declared after the server and the folder, so it is destroyed before both.
    BackgroundProgram talvik({folder.file("talvik")}, folder.path(), env, log);
    // This line is logged only after the red frame was presented, so the screenshots below cannot
    // come too early.
    ASSERT_TRUE(wait_for_text(log, "drawn 1,0,0", 20000)) << read_file(log);

    auto xdotool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "/usr/bin/xdotool");
        // The search and focus calls wait with --sync; timeout ends a stuck one after 20 seconds
        // with a nonzero status, which the check below reports.
        std::vector<std::string> argv = {"/usr/bin/timeout", "20"};
        argv.insert(argv.end(), args.begin(), args.end());
        RunResult result = run_program(argv, "", {"DISPLAY=" + x.display()});
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output;
    };
    std::string id = xdotool({"search", "--sync", "--name", "^Talvik$"});
    // The search prints one id per line; the first is kept.
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    // (40, 40) lies in the square, which spans 20 to 60 both ways; (100, 100) is background.
    EXPECT_EQ(screenshot_pixel(x.display(), id, folder.path(), 40, 40), 0xFF0000u);
    EXPECT_EQ(screenshot_pixel(x.display(), id, folder.path(), 100, 100), 0x0000FFu);

    // Keys sent without a window id go to the focused window.
    xdotool({"windowfocus", "--sync", id});
    xdotool({"mousemove", "--window", id, "30", "40"});
    ASSERT_TRUE(wait_for_text(log, "move 30 40", 10000)) << read_file(log);
    xdotool({"click", "1"});
    ASSERT_TRUE(wait_for_text(log, "drawn 0,1,0", 10000)) << read_file(log);
    xdotool({"key", "shift+a"});
    xdotool({"type", "hi"});
    // The i is typed last, so its text shows that the input before it has arrived.
    ASSERT_TRUE(wait_for_text(log, "text i", 10000)) << read_file(log);
    EXPECT_EQ(screenshot_pixel(x.display(), id, folder.path(), 40, 40), 0x00FF00u);
    // Outside the invalidated square, the background must have survived the partial redraw.
    EXPECT_EQ(screenshot_pixel(x.display(), id, folder.path(), 10, 10), 0x0000FFu);

    xdotool({"key", "Escape"});
    EXPECT_EQ(talvik.wait_exit(10000), 0) << read_file(log);
    std::string out = read_file(log);
    for (const char* line : {"down 30 40 1", "up 30 40 1", "key A true false false", "text A",
                             "key H false false false", "text h", "text i", "key Escape"}) {
        EXPECT_EQ(lines_containing(out, line).size(), 1u) << line << "\n" << out;
    }
}

}  // namespace
