// End to end on a real X11 window, beyond clicks and typing: the wheel, the
// pointer entering and leaving, the keyboard focus moving to another
// client's window and back, a key held down until the X server repeats it,
// the back and forward buttons, another window covering the runtime's and
// going away again, a flush from a slow key handler, and the close button
// pressed while a key handler never returns. The real executable
// runs under a private Xvfb; xdotool makes the input, and the test's own X
// client makes the other windows and reads the screen back.
// Linux only: X11 input, windows and focus of a test X client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/Xvfb.h"

namespace {

// The X11, D-Bus and GL libraries keep blocks until exit that the leak
// checker cannot follow. Leaks of our own code are checked in process.
const char NO_LEAK_CHECK[] = "ASAN_OPTIONS=detect_leaks=0";

// The runtime on a packed script under its own Xvfb (640 x 480), the pointer
// parked in the top-left corner, away from the centred window.
class X11Runtime : public ::testing::Test {
protected:
    // Starts the script and waits for its log to show ready_text.
    bool start(const char* script, const std::string& ready_text) {
        if (m_x.display().empty())
            return false;
        xdotool({"mousemove", "5", "5"});
        pack_archive({{"Talvik_main.lua", script}}, m_folder.file("data_base.bin"));
        m_log = m_folder.file("out.log");
        m_talvik = new BackgroundProgram({m_folder.file("talvik")}, m_folder.path(),
                                         {"DISPLAY=" + m_x.display(), "SDL_VIDEODRIVER=x11", NO_LEAK_CHECK}, m_log);
        if (!wait_for_text(m_log, ready_text, 20000))
            return false;
        m_window = find_talvik_window(m_x.display());
        return !m_window.empty();
    }
    void TearDown() override { delete m_talvik; }

    std::string xdotool(const std::vector<std::string>& args) { return ::xdotool(m_x.display(), args); }
    std::string log() const { return read_file(m_log); }
    size_t count(const std::string& line) const { return lines_containing(log(), line).size(); }
    // Waits until the log holds the line n times.
    bool wait_for_count(const std::string& line, size_t n) {
        return wait_until([&] { return count(line) >= n; }, 10000);
    }
    // Runs the action and waits for one more log line with the text.
    bool one_more(const std::string& line, const std::function<void()>& action) {
        size_t before = count(line);
        action();
        return wait_for_count(line, before + 1);
    }
    // Escape ends the script; the runtime must exit cleanly.
    int quit() {
        xdotool({"windowfocus", "--sync", m_window});
        xdotool({"key", "Escape"});
        return m_talvik->wait_exit(10000);
    }

    XvfbServer m_x;
    RuntimeFolder m_folder;
    std::string m_log;
    std::string m_window;
    BackgroundProgram* m_talvik = nullptr;
};

#define SKIP_WITHOUT_XVFB()       \
    if (!XvfbServer::available()) \
    GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)"

const char* INPUT_SCRIPT = R"(
function setup()
    application:create_window_size_border(200, 150)
    local w = application:get_window()
    w:set_draw_func(function(cr)
        cr:set_source_rgb(0, 0, 1)
        cr:paint()
        application:invoke_idle(function() Log.info('drawn') end)
    end)
    w:set_mouse_wheel_handler(function(dx, dy, x, y)
        Log.info(string.format('wheel %d %d %d %d', dx, dy, x, y))
    end)
    w:set_focus_handler(function(kind) Log.info('focus ' .. kind) end)
    w:set_mouse_down_handler(function(x, y, b) Log.info(string.format('down %d %d %d', x, y, b)) end)
    w:set_mouse_up_handler(function(x, y, b) Log.info(string.format('up %d %d %d', x, y, b)) end)
    w:set_key_down_handler(function(name, shift, ctrl, alt, rep)
        Log.info('key ' .. name .. ' repeat ' .. tostring(rep))
        if name == 'Escape' then w:request_close() end
    end)
    w:invalidate()
end
)";

TEST_F(X11Runtime, TheWheelReportsStepsAndThePointer) {
    SKIP_WITHOUT_XVFB();
    ASSERT_TRUE(start(INPUT_SCRIPT, "drawn")) << log();
    ASSERT_TRUE(one_more("focus enter", [&] { xdotool({"mousemove", "--window", m_window, "50", "60"}); })) << log();
    // X buttons 4 and 5 turn the wheel away from and towards the user, 6 and 7
    // left and right.
    struct Case {
        const char* button;
        const char* line;
    } cases[] = {
        {"4", "wheel 0 1 50 60"}, {"5", "wheel 0 -1 50 60"}, {"6", "wheel -1 0 50 60"}, {"7", "wheel 1 0 50 60"}};
    for (const Case& c : cases)
        EXPECT_TRUE(one_more(c.line, [&] { xdotool({"click", c.button}); })) << c.button << "\n" << log();
    EXPECT_EQ(quit(), 0) << log();
    // The wheel is never a button.
    EXPECT_EQ(count("down "), 0u) << log();
}

TEST_F(X11Runtime, BackAndForwardButtonsArriveAsEightAndNine) {
    SKIP_WITHOUT_XVFB();
    ASSERT_TRUE(start(INPUT_SCRIPT, "drawn")) << log();
    xdotool({"mousemove", "--window", m_window, "30", "40"});
    for (const char* button : {"8", "9"}) {
        std::string up = std::string("up 30 40 ") + button;
        EXPECT_TRUE(one_more(up, [&] { xdotool({"click", button}); })) << button << "\n" << log();
        EXPECT_EQ(count(std::string("down 30 40 ") + button), 1u) << log();
    }
    EXPECT_EQ(quit(), 0) << log();
    for (const char* line : {"down 30 40 4", "down 30 40 5", "wheel "})
        EXPECT_EQ(count(line), 0u) << line << "\n" << log();
}

TEST_F(X11Runtime, ThePointerAndTheKeyboardFocusComeAndGo) {
    SKIP_WITHOUT_XVFB();
    ASSERT_TRUE(start(INPUT_SCRIPT, "drawn")) << log();
    EXPECT_TRUE(one_more("focus enter", [&] { xdotool({"mousemove", "--window", m_window, "50", "60"}); })) << log();
    EXPECT_TRUE(one_more("focus leave", [&] { xdotool({"mousemove", "5", "5"}); })) << log();

    xdotool({"windowfocus", "--sync", m_window});
    ASSERT_TRUE(wait_for_count("focus focus", 1)) << log();
    // Another client's window, clear of the runtime's, takes the keyboard.
    XClient other(m_x.display());
    ASSERT_TRUE(other.connected());
    unsigned long other_window = other.open_window(0, 0, 100, 100, 0xFFFFFF);
    ASSERT_NE(other_window, 0u);
    EXPECT_TRUE(one_more("focus blur", [&] {
        xdotool({"windowfocus", "--sync", std::to_string(other_window)});
    })) << log();
    EXPECT_TRUE(one_more("focus focus", [&] { xdotool({"windowfocus", "--sync", m_window}); })) << log();
    other.close_window(other_window);
    EXPECT_EQ(quit(), 0) << log();
}

TEST_F(X11Runtime, AKeyHeldDownRepeatsWithTheRepeatFlag) {
    SKIP_WITHOUT_XVFB();
    ASSERT_TRUE(start(INPUT_SCRIPT, "drawn")) << log();
    xdotool({"windowfocus", "--sync", m_window});
    // Held past the X server's autorepeat delay (660 ms by default).
    xdotool({"keydown", "a"});
    bool repeated = wait_for_count("key A repeat true", 1);
    xdotool({"keyup", "a"});
    EXPECT_TRUE(repeated) << log();
    EXPECT_EQ(count("key A repeat false"), 1u) << log();
    // A fresh press after the release is no repeat.
    EXPECT_TRUE(one_more("key B repeat false", [&] { xdotool({"key", "b"}); })) << log();
    EXPECT_EQ(quit(), 0) << log();
    EXPECT_EQ(count("key B repeat true"), 0u) << log();
}

// Another window covers the runtime's and goes away: the uncovered part
// shows the last frame again, and the draw handler is not called for it.
TEST_F(X11Runtime, AnUncoveredWindowShowsItsLastFrameWithoutARedraw) {
    SKIP_WITHOUT_XVFB();
    const char* script = R"(
function setup()
    application:create_window_size_border(200, 150)
    local w = application:get_window()
    local draws = 0
    w:set_draw_func(function(cr)
        draws = draws + 1
        cr:set_source_rgb(0, 0, 1)
        cr:paint()
        cr:set_source_rgb(1, 0, 0)
        cr:rectangle(20, 20, 40, 40)
        cr:fill()
        local n = draws
        application:invoke_idle(function() Log.info('drawn ' .. n) end)
    end)
    w:set_key_down_handler(function(name) if name == 'Escape' then w:request_close() end end)
    w:invalidate()
end
)";
    ASSERT_TRUE(start(script, "drawn 1")) << log();
    XClient client(m_x.display());
    ASSERT_TRUE(client.connected());
    int x = 0, y = 0;
    ASSERT_TRUE(client.window_origin(std::stoul(m_window), &x, &y));
    struct Point {
        int dx, dy;
        uint32_t rgb;
    } points[] = {{40, 40, 0xFF0000}, {100, 100, 0x0000FF}, {5, 5, 0x0000FF}, {195, 145, 0x0000FF}};
    auto shows_frame = [&] {
        for (const Point& p : points)
            if (client.screen_pixel(x + p.dx, y + p.dy) != p.rgb)
                return false;
        return true;
    };
    ASSERT_TRUE(wait_until(shows_frame, 10000)) << "the first frame is not on the screen";

    for (int round = 0; round < 3; round++) {
        unsigned long cover = client.open_window(x - 10, y - 10, 220, 170, 0x00FF00);
        ASSERT_NE(cover, 0u);
        EXPECT_EQ(client.screen_pixel(x + 40, y + 40), 0x00FF00u);
        client.close_window(cover);
        EXPECT_TRUE(wait_until(shows_frame, 10000))
            << "round " << round << ": at (40, 40) " << std::hex << client.screen_pixel(x + 40, y + 40);
    }
    EXPECT_EQ(quit(), 0) << log();
    EXPECT_EQ(count("drawn"), 1u) << log();
}

// The close button, pressed while a key handler never returns, stops it:
// the close handler runs and saves, though SDL reads the button only while
// the handler runs.
TEST_F(X11Runtime, TheCloseButtonStopsAnEndlessKeyHandlerAndTheCloseHandlerSaves) {
    SKIP_WITHOUT_XVFB();
    const char* script = R"(
function setup()
    application:create_window_size_border(200, 150)
    local w = application:get_window()
    w:set_draw_func(function(cr) application:invoke_idle(function() Log.info('drawn') end) end)
    w:set_key_down_handler(function()
        Log.info('looping forever')
        while true do end
    end)
    w:set_close_handler(function()
        application:save_debug_file(application:get_base_directory() .. 'answers.txt', 'saved')
        application:stop()
    end)
end
)";
    ASSERT_TRUE(start(script, "drawn")) << log();
    xdotool({"windowfocus", "--sync", m_window});
    xdotool({"key", "s"});
    ASSERT_TRUE(wait_for_text(m_log, "looping forever", 10000)) << log();
    XClient client(m_x.display());
    ASSERT_TRUE(client.connected());
    client.press_close_button(std::stoul(m_window));
    EXPECT_EQ(m_talvik->wait_exit(20000), 0) << log();
    EXPECT_EQ(read_file(m_folder.file("answers.txt")), "saved");
    EXPECT_EQ(count("[ERR] window_key_down_callback stopped by a quit request at [string \"Talvik_main.lua\"]:8"), 1u)
        << log();
}

// A key handler that is busy for a while and then flushes: what was typed
// meanwhile, which SDL had not yet read from the X server, is dropped too.
TEST_F(X11Runtime, AFlushFromASlowKeyHandlerDropsWhatWasTypedMeanwhile) {
    SKIP_WITHOUT_XVFB();
    const char* script = R"(
function setup()
    application:create_window_size_border(200, 150)
    local w = application:get_window()
    w:set_draw_func(function(cr)
        cr:set_source_rgb(0, 0, 1)
        cr:paint()
        application:invoke_idle(function() Log.info('drawn') end)
    end)
    w:set_text_input_handler(function(text) Log.info('text ' .. text) end)
    w:set_key_down_handler(function(name)
        Log.info('key ' .. name)
        if name == 'Escape' then w:request_close() end
        if name ~= 'S' then return end
        Log.info('busy')
        -- Busy until the test has typed, then 300 ms more.
        while not io.open('typed') do end
        local t = os.clock()
        while os.clock() - t < 0.3 do end
        application:flush_event_stream()
        Log.info('flushed')
    end)
    w:invalidate()
end
)";
    ASSERT_TRUE(start(script, "drawn")) << log();
    xdotool({"windowfocus", "--sync", m_window});
    xdotool({"key", "s"});
    ASSERT_TRUE(wait_for_text(m_log, "busy", 10000)) << log();
    // xdotool returns once the X server has taken the keys.
    xdotool({"type", "xyz"});
    write_file(m_folder.file("typed"), "");
    ASSERT_TRUE(wait_for_text(m_log, "flushed", 20000)) << log();
    EXPECT_TRUE(one_more("text m", [&] { xdotool({"type", "m"}); })) << log();
    EXPECT_EQ(quit(), 0) << log();
    for (const char* line : {"key X", "key Y", "key Z", "text x", "text y", "text z"})
        EXPECT_EQ(count(line), 0u) << line << "\n" << log();
    EXPECT_EQ(count("key S"), 1u) << log();
}

}  // namespace

// Windows replaced again and again by key presses while the window timer
// and an animation run, in several runtimes at once: SDL wakes its waiting
// main thread with an X event sent to the window from the timer's thread,
// and the window may be destroyed before the X server gets that send. The
// refusal must not end the program: every runtime exits with status 0.
// Under Xvfb OpenGL draws on the CPU, so SDL's software renderer presents.
TEST(X11Teardown, ReplacingWindowsUnderTimerEventsEndsWithStatusZero) {
    SKIP_WITHOUT_XVFB();
    const char* script = R"(
local windows = 0
local function make()
    windows = windows + 1
    application:create_window_size_border(300, 200)
    local w = application:get_window()
    local shade = windows % 2
    w:set_draw_func(function(cr) cr:set_source_rgb(shade, 0.5, 1) cr:paint() end)
    w:set_timer(3, function() end)
    local function loop()
        w:start_animation_timer(100, function(p) w:invalidate({left = 0, top = 0, width = 100, height = 100}) end,
            function(reason) if reason == 'finished' then loop() end end)
    end
    loop()
    w:set_key_down_handler(function()
        if windows == 120 then application:stop() else make() end
    end)
    w:invalidate()
    if windows == 1 then application:invoke_idle(function() Log.info('ready') end) end
end
function setup() make() end
)";
    struct Run {
        XvfbServer x;
        RuntimeFolder folder;
        std::unique_ptr<BackgroundProgram> talvik;
        int status = -1;
    };
    const int RUNTIMES = 8;
    std::vector<std::unique_ptr<Run>> runs;
    for (int i = 0; i < RUNTIMES; i++) {
        runs.emplace_back(new Run);
        Run& run = *runs.back();
        ASSERT_FALSE(run.x.display().empty()) << "Xvfb did not start";
        pack_archive({{"Talvik_main.lua", script}}, run.folder.file("data_base.bin"));
        run.talvik.reset(new BackgroundProgram({run.folder.file("talvik")}, run.folder.path(),
                                               {"DISPLAY=" + run.x.display(), "SDL_VIDEODRIVER=x11", NO_LEAK_CHECK},
                                               run.folder.file("out.log")));
    }
    for (auto& run : runs)
        ASSERT_TRUE(wait_for_text(run->folder.file("out.log"), "ready", 20000))
            << read_file(run->folder.file("out.log"));
    // The pointer is over the windows, which all open centred: the keys go to
    // the newest. Keys that meet no window (between two) are typed again.
    std::vector<std::string> keys = {"key", "--delay", "5"};
    keys.insert(keys.end(), 20, "a");
    bool running = true;
    for (int batch = 0; running && batch < 100; batch++) {
        running = false;
        for (auto& run : runs) {
            if (run->status >= 0)
                continue;
            run->status = run->talvik->wait_exit(0);
            if (run->status >= 0)
                continue;
            running = true;
            ::xdotool(run->x.display(), keys);
        }
    }
    for (auto& run : runs) {
        if (run->status < 0)
            run->status = run->talvik->wait_exit(10000);
        std::string out = read_file(run->folder.file("out.log"));
        EXPECT_EQ(run->status, 0) << out;
        EXPECT_EQ(lines_containing(out, "Initialized SDL renderer: software").size(), 120u) << out;
    }
}
