// talvik-dev's sessions: the text format, the virtual clock, replays of
// hand-written sessions headless (against a small contest of our own and
// against the demo), screenshots and their comparison, recording, and the
// folder runner's restart on a change.
// Linux only: talvik-dev run and record over X11, ended with kill().
#include <gtest/gtest.h>

#include <cairo.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/X11TestSupport.h"
#include "tests/support/Xvfb.h"
#include "tools/dev/Session.h"
#include "tools/dev/VirtualClock.h"

namespace {

// --- the text format ---

TEST(SessionFormat, RoundTripsEveryKindOfEvent) {
    // Written exactly as format_session writes it, because the last check compares the formatted
    // session with this string byte for byte. Flags stand in the order shift, ctrl, alt, repeat,
    // and quotes and backslashes inside a quoted word carry a backslash.
    const std::string text =
        "talvik-session 1\n"
        "seed 77\n"
        "start 1700000000\n"
        "args \"demo\" \"with \\\"quote\\\"\"\n"
        "10 move 1 2\n"
        "20 down 3 4 1\n"
        "30 up 3 4 9\n"
        "40 key_down \"Left Shift\" shift ctrl alt repeat\n"
        "50 key_up \"Return\"\n"
        "60 text \"ä \\\\ b\"\n"
        "70 wheel -1 2 5 6\n"
        "80 focus \"blur\"\n"
        "90 quit\n"
        "100 end\n";
    Session s;
    std::string error;
    ASSERT_TRUE(parse_session(text, s, error)) << error;
    EXPECT_EQ(s.seed, 77u);
    EXPECT_EQ(s.start, 1700000000);
    ASSERT_EQ(s.args.size(), 2u);
    EXPECT_EQ(s.args[1], "with \"quote\"");
    // Nine, not ten: the end line is no event, and its time goes to s.end.
    ASSERT_EQ(s.events.size(), 9u);
    EXPECT_TRUE(s.events[3].shift && s.events[3].ctrl && s.events[3].alt && s.events[3].repeat);
    // The two backslashes of the file come out as one, and the two-byte letter passes through
    // unchanged.
    EXPECT_EQ(s.events[5].text, "ä \\ b");
    EXPECT_EQ(s.end, 100u);
    // Formatting undoes parsing, so a field that the parser drops or the formatter forgets shows
    // up here even when no check above names it.
    EXPECT_EQ(format_session(s), text);
}

// Each line is refused for a reason of its own, and the message has to say which. The errors are
// fragments searched for in the message, so the wording around them may change freely.
TEST(SessionFormat, RefusesMalformedLines) {
    struct Case {
        const char* line;
        const char* error;
    };
    // The last entry is two lines in one string: each is well formed, and it is the step from 20
    // back to 10 that is refused.
    const Case cases[] = {
        {"10 jump 1 2", "unknown event jump"},
        {"10 move 1", "move takes x y"},
        {"10 down 1 2", "down takes x y button"},
        {"10 key_down Return", "key_down takes a quoted key name"},
        {"10 key_down \"NoSuchKey\"", "unknown key name"},
        {"10 key_up \"A\" repeat", "unknown key flag repeat"},
        {"10 text \"open", "unclosed quote"},
        {"10 focus \"away\"", "focus takes"},
        {"soon move 1 2", "expected a time"},
        {"20 move 1 2\n10 move 1 2", "times must not go back"},
    };
    // A new session and a new error string for each case, so that nothing left by one refusal can
    // satisfy the check of the next.
    for (const Case& c : cases) {
        Session s;
        std::string error;
        EXPECT_FALSE(parse_session(std::string("talvik-session 1\n") + c.line + "\n", s, error)) << c.line;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
    // The event is valid here; what is lacking is the first line with the format's name and
    // version.
    Session s;
    std::string error;
    EXPECT_FALSE(parse_session("10 move 1 2\n", s, error));
}

TEST(SessionFormat, EventsBecomeTheSdlEventsTheyStandFor) {
    Session s;
    std::string error;
    // One event of each kind that needs translating: a button number, a key name with a flag, and
    // a quoted focus word. Their order gives the indexes used below.
    ASSERT_TRUE(parse_session("talvik-session 1\n1 down 5 6 8\n2 key_down \"A\" shift\n3 focus \"focus\"\n", s, error));
    SDL_Event e;
    ASSERT_TRUE(session_event_to_sdl(s.events[0], 7, &e));
    EXPECT_EQ(e.type, SDL_MOUSEBUTTONDOWN);
    // In X11's numbering 4 to 7 are the wheel, so the first side button is 8, while SDL numbers it
    // directly after left, middle and right.
    EXPECT_EQ(e.button.button, SDL_BUTTON_X1);  // scripts call it 8
    ASSERT_TRUE(session_event_to_sdl(s.events[1], 7, &e));
    EXPECT_EQ(e.key.keysym.scancode, SDL_SCANCODE_A);
    EXPECT_TRUE(e.key.keysym.mod & KMOD_SHIFT);
    ASSERT_TRUE(session_event_to_sdl(s.events[2], 7, &e));
    EXPECT_EQ(e.window.event, SDL_WINDOWEVENT_FOCUS_GAINED);
    // And back, as a recording takes them.
    SessionEvent back;
    ASSERT_TRUE(session_event_to_sdl(s.events[0], 7, &e));
    // An SDL event carries no session time, so the caller passes it: the 1 given here is the 1
    // that begins the formatted line. The button must also turn from SDL's number back into 8.
    ASSERT_TRUE(session_event_from_sdl(e, 1, &back));
    EXPECT_EQ(format_session_event(back), "1 down 5 6 8");
}

// --- the virtual clock ---

struct Fired {
    std::vector<std::pair<int, double>> calls;  // timer, time; equal times in the order the timers were added
    VirtualClock* clock;
};
// The timer callback gets a single pointer, and that one already carries the timer's number, so
// the record is reached through this global. It has to be set before the clock advances, and it
// points to a local of the test.
Fired* g_fired = nullptr;

// Follows SDL's contract for timer callbacks: the returned value is the next interval, and 0 ends
// the timer. It notes the clock's time during the call, which shows that the clock stands at the
// timer's due time and not yet at the target of advance_to.
Uint32 note_timer(Uint32 interval, void* param) {
    g_fired->calls.push_back({int(reinterpret_cast<intptr_t>(param)), g_fired->clock->now_ms()});
    return int(reinterpret_cast<intptr_t>(param)) == 3 ? 0 : interval;  // timer 3 fires once
}

TEST(VirtualClock, RunsTimersInTimeOrderAsTimePasses) {
    VirtualClock clock;
    Fired fired{{}, &clock};
    g_fired = &fired;
    // Added in an order that is not the order of firing: 300, 200, 250. The pointer is never
    // followed, it is just the number 1, 2 or 3 in a pointer's clothes.
    clock.add_timer(300, note_timer, reinterpret_cast<void*>(1));
    SDL_TimerID second = clock.add_timer(200, note_timer, reinterpret_cast<void*>(2));
    clock.add_timer(250, note_timer, reinterpret_cast<void*>(3));
    EXPECT_EQ(clock.next_timer_ms(), 200);
    clock.advance_to(650);
    // Timer 2 is due at 200, 400 and 600, timer 1 at 300 and 600, and timer 3 at 250, where it
    // returns 0 and ends. At 600 two are due at once, and timer 1 goes first because it was added
    // first.
    std::vector<std::pair<int, double>> expected = {{2, 200}, {3, 250}, {1, 300}, {2, 400}, {1, 600}, {2, 600}};
    EXPECT_EQ(fired.calls, expected);
    // The last call was at 600, but the clock goes on to the time asked for.
    EXPECT_EQ(clock.now_ms(), 650);
    clock.remove_timer(second);
    fired.calls.clear();
    clock.advance_to(1000);
    // Timer 1 ran last at 600, so it is due at 900 and then at 1200, past the target. Timer 2
    // would have run at 800 and 1000 had it not been removed.
    expected = {{1, 900}};
    EXPECT_EQ(fired.calls, expected);
    // The record is a local of this test, so the global must not go on pointing to it.
    g_fired = nullptr;
}

// --- replays ---

// Rows of the window tell its state: the timer's ticks (white, 10 px each,
// rows 0-9), the animation's progress (yellow, 100 px at 1, rows 20-29),
// the text's length (cyan, 10 px a byte, rows 40-49); the background
// shows the last click (red left, green right) or Space (blue).
const char CONTEST[] = R"(
local w
local state = {bg = {0, 0, 0}, bar = 0, anim = 0, text = ""}
function setup()
    application:create_window_size(120, 80)
    w = application:get_window()
    w:set_draw_func(function(cr)
        cr:set_source_rgb(state.bg[1], state.bg[2], state.bg[3])
        cr:paint()
        cr:set_source_rgb(1, 1, 1) cr:rectangle(0, 0, state.bar * 10, 10) cr:fill()
        cr:set_source_rgb(1, 1, 0) cr:rectangle(0, 20, state.anim * 100, 10) cr:fill()
        cr:set_source_rgb(0, 1, 1) cr:rectangle(0, 40, #state.text * 10, 10) cr:fill()
    end)
    w:set_mouse_down_handler(function(x, y, b)
        state.bg = x < 60 and {1, 0, 0} or {0, 1, 0}
        w:invalidate()
    end)
    w:set_key_down_handler(function(k) if k == "Space" then state.bg = {0, 0, 1} w:invalidate() end end)
    w:set_key_up_handler(function(k)
        if k == "Return" then w:start_animation_timer(1000, function(p) state.anim = p w:invalidate() end) end
    end)
    w:set_text_input_handler(function(t)
        state.text = state.text .. t
        w:invalidate()
        Log.info("text " .. state.text)
    end)
    w:set_timer(1000, function() state.bar = state.bar + 1 w:invalidate() end)
    Log.info("clock " .. os.time() .. " " .. os.clock() .. " " .. math.random(1000000))
end
)";

// The events lie well apart so that a screenshot can be taken between any two steps. The click at
// x 10 is left of 60 and gives red, Space gives blue, and the release of Return at 5000 starts the
// animation of 1000 ms, which is therefore half done at 5500 and over at 6000.
const char SESSION[] =
    "talvik-session 1\n"
    "seed 5\n"
    "start 1700000000\n"
    "3000 down 10 10 1\n"
    "3050 up 10 10 1\n"
    "3500 key_down \"Space\"\n"
    "4000 text \"abc\"\n"
    "5000 key_down \"Return\"\n"
    "5000 key_up \"Return\"\n"
    "7000 end\n";

// Owns the surface read from a PNG file and releases it at the end of the scope. Cairo answers an
// unreadable file with a surface in an error state and not with null, so the destructor needs no
// test, but ok() has to be asked before a pixel is read.
struct Picture {
    cairo_surface_t* surface = nullptr;
    explicit Picture(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Picture() { cairo_surface_destroy(surface); }
    bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    // 0xRRGGBB
    uint32_t at(int x, int y) const {
        // The stride is in bytes and may be wider than the row, so the row is found on the byte
        // pointer before the cast, and x then counts whole pixels. Cairo keeps a pixel as a 32-bit
        // number with alpha or an unused byte on top, which the mask removes so that colours
        // compare as 0xRRGGBB.
        const unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        return reinterpret_cast<const uint32_t*>(data + y * stride)[x] & 0xFFFFFF;
    }
};

// Runs the real program in a process of its own, so the tests see what a user would: the exit
// status, the output and the files. The arguments begin with the contest folder and the session
// file, and the options follow.
RunResult replay(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TALVIK_DEV_EXE, "replay"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

class ReplayTest : public ::testing::Test {
protected:
    // Runs before each test of the fixture, in a temporary folder that belongs to that test alone,
    // so tests may overwrite the contest or the session without touching one another.
    void SetUp() override {
        make_dirs(dir.file("contest"));
        write_file(dir.file("contest/Talvik_main.lua"), CONTEST);
        write_file(dir.file("s.tvr"), SESSION);
        make_dirs(dir.file("out"));
    }
    // The arguments for a replay with seven screenshots into the given folder. The times fall
    // between the changes they show: 2500 is after the second tick, 3100, 3600 and 4100 follow the
    // click, Space and the text by 100 ms, and 5500 and 6500 are the middle of the animation and
    // after its end. Callers append further options to the list.
    std::vector<std::string> shots(const std::string& out) {
        return {dir.file("contest"),
                dir.file("s.tvr"),
                "--out-dir",
                out,
                "--shot",
                "500:idle.png",
                "--shot",
                "2500:ticks.png",
                "--shot",
                "3100:click.png",
                "--shot",
                "3600:space.png",
                "--shot",
                "4100:text.png",
                "--shot",
                "5500:half.png",
                "--shot",
                "6500:done.png"};
    }
    TempDir dir;
};

// The chosen pixels sit on both sides of a bar's edge, so that a bar that is too long fails as
// surely as one too short.
TEST_F(ReplayTest, TimersInputAndAnimationsFollowTheSession) {
    RunResult r = replay(shots(dir.file("out")));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("7 screenshots"), std::string::npos) << r.output;
    struct Case {
        const char* shot;
        int x, y;
        uint32_t colour;
    };
    // Two ticks make a bar of 20 px, so x 15 is white and x 25 is not. Three letters make 30 px,
    // hence 25 and 35; half the animation makes about 50 px, hence 40 and 60, with room for a
    // frame's difference. Six ticks make 60 px, hence 55 and 65.
    const Case cases[] = {
        {"idle.png", 5, 5, 0x000000},     {"idle.png", 110, 70, 0x000000},
        {"ticks.png", 15, 5, 0xFFFFFF},   {"ticks.png", 25, 5, 0x000000},  // two ticks by 2.5 s
        {"click.png", 110, 70, 0xFF0000}, {"space.png", 110, 70, 0x0000FF},
        {"text.png", 25, 45, 0x00FFFF},   {"text.png", 35, 45, 0x0000FF},
        {"half.png", 40, 25, 0xFFFF00},   {"half.png", 60, 25, 0x0000FF},  // about half way
        {"done.png", 98, 25, 0xFFFF00},   {"done.png", 55, 5, 0xFFFFFF},   // six ticks
        {"done.png", 65, 5, 0x0000FF},
    };
    for (const Case& c : cases) {
        Picture p(dir.file("out/") + c.shot);
        ASSERT_TRUE(p.ok()) << c.shot;
        EXPECT_EQ(p.at(c.x, c.y), c.colour) << c.shot << " at " << c.x << "," << c.y;
    }
    // os.time and os.clock follow the session, math.random its seed.
    EXPECT_NE(r.output.find("lua: clock 1700000000 0 "), std::string::npos) << r.output;
}

// A start screen drawn by a script that never invalidates is on the
// first screenshot of a headless replay.
TEST(Replay, AStillStartScreenIsDrawnWithoutAnInvalidate) {
    TempDir dir;
    make_dirs(dir.file("contest"));
    write_file(dir.file("contest/Talvik_main.lua"),
               "function setup() application:create_window_size(40, 30) "
               "application:get_window():set_draw_func(function(cr) cr:set_source_rgb(0, 0, 1) cr:paint() end) end");
    write_file(dir.file("s.tvr"), "talvik-session 1\n1000 end\n");
    RunResult r = replay({dir.file("contest"), dir.file("s.tvr"), "--out-dir", dir.path(), "--shot", "500:start.png"});
    ASSERT_EQ(r.status, 0) << r.output;
    Picture p(dir.file("start.png"));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.at(0, 0), 0x0000FFu);
    // The corner opposite to the first pixel shows that the picture covers the whole window of 40
    // by 30.
    EXPECT_EQ(p.at(39, 29), 0x0000FFu);
}

TEST_F(ReplayTest, TheSameReplayTwiceGivesIdenticalScreenshots) {
    make_dirs(dir.file("again"));
    ASSERT_EQ(replay(shots(dir.file("out"))).status, 0);
    RunResult again = replay(shots(dir.file("again")));
    ASSERT_EQ(again.status, 0) << again.output;
    // Compares the files' bytes and not the pixels, which also requires the PNG writer to give the
    // same output for the same picture.
    for (const char* shot : {"idle.png", "ticks.png", "click.png", "space.png", "text.png", "half.png", "done.png"})
        EXPECT_TRUE(read_file(dir.file("out/") + shot) == read_file(dir.file("again/") + shot)) << shot;
    // The seeded random numbers agree too (the log's own time stamps aside).
    auto clock_line = [](const RunResult& r) {
        // Gives the part of the line from the script's own text on, without the time stamp before
        // it. Unless exactly one such line is there, the result is the word none.
        std::vector<std::string> lines = lines_containing(r.output, "lua: clock");
        return lines.size() == 1 ? lines[0].substr(lines[0].find("lua: clock")) : std::string("none");
    };
    // This replay writes into the second folder once more, which is why it comes after the
    // comparison of the screenshots.
    EXPECT_EQ(clock_line(replay(shots(dir.file("again")))), clock_line(again));
    // Without this, two runs that both lacked the line would count as agreeing.
    EXPECT_NE(clock_line(again), "none");
}

// Runs the same session three times: once to make the pictures, once against a copy with one
// altered pixel, and once more with a tolerance that just covers the change.
TEST_F(ReplayTest, ExpectComparesWithATolerance) {
    ASSERT_EQ(replay(shots(dir.file("out"))).status, 0);
    // The expected pictures: the same, with one pixel of one of them off by 40.
    make_dirs(dir.file("expect"));
    for (const char* shot : {"idle.png", "ticks.png", "click.png", "space.png", "text.png", "half.png", "done.png"})
        write_file(dir.file("expect/") + shot, read_file(dir.file("out/") + shot));
    {
        Picture p(dir.file("expect/click.png"));
        // Cairo requires a flush before its pixels are changed directly and a mark_dirty
        // afterwards; otherwise it may go on using a state that does not include the change.
        cairo_surface_flush(p.surface);
        unsigned char* data = cairo_image_surface_get_data(p.surface);
        // On a little-endian machine a pixel's bytes lie as blue, green, red and the top byte, so
        // index 2 is red. By 3100 ms the bar of three ticks covers this pixel with white, whose
        // red is also 255, so the value goes from 255 to 215 and the other channels stay equal.
        data[2] = 255 - 40;  // red of pixel 0, 0: the background is pure red there
        cairo_surface_mark_dirty(p.surface);
        ASSERT_EQ(cairo_surface_write_to_png(p.surface, dir.file("expect/click.png").c_str()), CAIRO_STATUS_SUCCESS);
    }
    std::vector<std::string> args = shots(dir.file("out"));
    args.insert(args.end(), {"--expect", dir.file("expect")});
    RunResult strict = replay(args);
    // A difference makes the exit status 1, so a script can tell a failed comparison without
    // reading the output.
    EXPECT_EQ(strict.status, 1) << strict.output;
    EXPECT_NE(strict.output.find("click.png differs from"), std::string::npos) << strict.output;
    // The largest difference in a channel is reported along with the number of pixels; both follow
    // from the single byte changed above.
    EXPECT_NE(strict.output.find("in 1 pixels (by up to 40)"), std::string::npos) << strict.output;
    // The difference picture goes to the output folder beside the shot, named after it, and not
    // into the folder of expected pictures.
    Picture diff(dir.file("out/click.diff.png"));
    ASSERT_TRUE(diff.ok());
    EXPECT_EQ(diff.at(0, 0), 0xFF0000u);
    // The click's red at a quarter of its strength: 255 / 4 is 63, or 0x3F. The differing pixel
    // keeps full red and stands out.
    EXPECT_EQ(diff.at(110, 70), 0x3F0000u);  // the rest dimmed
    // The tolerance includes its own value: a difference of 40 passes with 40.
    args.insert(args.end(), {"--tolerance", "40"});
    RunResult tolerant = replay(args);
    EXPECT_EQ(tolerant.status, 0) << tolerant.output;
}

TEST_F(ReplayTest, ShotsEveryNamesShotsByTime) {
    // The names hold the session time in milliseconds with eight digits, so that sorting by name
    // is sorting by time.
    RunResult r =
        replay({dir.file("contest"), dir.file("s.tvr"), "--out-dir", dir.file("out"), "--shots-every", "1000"});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* shot : {"t00001000.png", "t00004000.png", "t00007000.png"})
        EXPECT_TRUE(path_exists(dir.file("out/") + shot)) << shot;
    // The session ends at 7000. A shot due at the very end is still taken, and none after it.
    EXPECT_FALSE(path_exists(dir.file("out/t00008000.png")));
}

TEST_F(ReplayTest, RefusesAMalformedSessionAndAMissingExpectedPicture) {
    write_file(dir.file("bad.tvr"), "talvik-session 1\n10 hop\n");
    RunResult bad = replay({dir.file("contest"), dir.file("bad.tvr")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("line 2: unknown event hop"), std::string::npos) << bad.output;
    make_dirs(dir.file("empty"));
    // The session and the shot are fine here; the folder of expected pictures exists but is empty.
    // An absent picture has to fail the run, or a misspelt name would pass as a match.
    RunResult missing = replay({dir.file("contest"), dir.file("s.tvr"), "--out-dir", dir.file("out"), "--shot",
                                "100:a.png", "--expect", dir.file("empty")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("cannot read the expected"), std::string::npos) << missing.output;
}

// The demo contest, whatever its screens: a hand-written session replays
// to its end the same way twice, and ninety seconds of it run as fast as
// the machine draws (the countdown's whole length; the figure is printed).
// The contest saves answers beside its folder and on the desktop, so it
// runs from a copy, with a home of its own.
TEST(ReplayDemo, ANinetySecondSessionReplaysTheSameTwice) {
    TempDir dir;
    std::filesystem::copy(std::string(TALVIK_SOURCE_DIR) + "/demo/contest", dir.file("contest"),
                          std::filesystem::copy_options::recursive);
    make_dirs(dir.file("home/Desktop"));
    // The input is over after about two seconds apart from one mouse move at 60000. The rest is
    // time passing, so that the contest's own timers run their course.
    write_file(dir.file("s.tvr"),
               "talvik-session 1\nseed 1\nstart 1700000000\n"
               "100 move 400 330\n200 down 400 330 1\n250 up 400 330 1\n"
               "1000 key_down \"Tab\"\n1050 key_up \"Tab\"\n1500 text \"42\"\n"
               "2000 key_down \"Return\"\n2050 key_up \"Return\"\n"
               "60000 move 10 10\n95000 end\n");
    // Both rounds use the same contest folder and the same home, so a file left in either by the
    // first round could change the second.
    for (const char* out : {"a", "b"}) {
        make_dirs(dir.file(out));
        RunResult r = run_program({TALVIK_DEV_EXE, "replay", dir.file("contest"), dir.file("s.tvr"), "--out-dir",
                                   dir.file(out), "--shots-every", "5000", "--speed", "max"},
                                  "", {"HOME=" + dir.file("home"), "XDG_CONFIG_HOME=" + dir.file("home/config")});
        ASSERT_EQ(r.status, 0) << r.output;
        // The figure is the time of the end line, not of the last event at 60000, so the replay
        // did not stop when it ran out of input.
        EXPECT_NE(r.output.find("replayed 95000 ms of session"), std::string::npos) << r.output;
        std::vector<std::string> figure = lines_containing(r.output, "replayed");
        if (!figure.empty())
            printf("%s\n", figure[0].c_str());
    }
    // Nineteen pictures, from t00005000.png to t00095000.png; the format has to give the same
    // eight digits as the program does.
    for (int t = 5000; t <= 95000; t += 5000) {
        char name[32];
        snprintf(name, sizeof name, "t%08d.png", t);
        EXPECT_TRUE(read_file(dir.file("a/") + name) == read_file(dir.file("b/") + name)) << name;
    }
    // What the session answered was saved in the replay's scratch folder,
    // not in the source tree, beside the contest or on the desktop.
    EXPECT_FALSE(path_exists(std::string(TALVIK_SOURCE_DIR) + "/demo/Result_2015_a6eed74f.tvk"));
    EXPECT_FALSE(path_exists(dir.file("Result_2015_a6eed74f.tvk")));
    EXPECT_FALSE(path_exists(dir.file("home/Desktop/Result_2015_a6eed74f.tvk")));
}

// A contest that saves its results where scripts are told to.
const char SAVING_CONTEST[] = R"(
function setup()
    application:create_window_size(40, 30)
    local folders = {application:get_base_directory(), application:get_desktop_directory()}
    local name = application:save_results("answers", folders, "replay", application:key_from_password("x"), "AB")
    Log.info("saved " .. name .. " in " .. folders[1] .. " and " .. folders[2])
end
)";

// What a replay saves goes to a scratch folder of its own that the summary
// names, so that a second replay sees the same free file names as the first.
TEST(Replay, SavedFilesGoToAScratchFolder) {
    TempDir dir;
    make_dirs(dir.file("contest"));
    make_dirs(dir.file("tmp"));
    write_file(dir.file("contest/Talvik_main.lua"), SAVING_CONTEST);
    write_file(dir.file("s.tvr"), "talvik-session 1\n100 end\n");
    std::vector<std::string> saved;
    // Both runs share the contest, the session and the TMPDIR. Only the scratch folders differ, so
    // a second run that met the files of the first would show it in the name it chose.
    for (int run = 0; run < 2; run++) {
        RunResult r = run_program(
            {TALVIK_DEV_EXE, "replay", dir.file("contest"), dir.file("s.tvr"), "--out-dir", dir.file("out")}, "",
            {"TMPDIR=" + dir.file("tmp")});
        ASSERT_EQ(r.status, 0) << r.output;
        std::vector<std::string> names = lines_containing(r.output, "lua: saved ");
        ASSERT_EQ(names.size(), 1u) << r.output;
        // 11 is the length of the text searched for, and 24 that of a result file's name, such as
        // Result_2015_a6eed74f.tvk. Cutting by length leaves out the folders that follow in the
        // same line.
        saved.push_back(names[0].substr(names[0].find("lua: saved ") + 11, 24));
        std::vector<std::string> summary = lines_containing(r.output, "the files the contest saved are in ");
        ASSERT_EQ(summary.size(), 1u) << r.output;
        // 8 is the length of the words searched for; what remains of the line is the path.
        std::string scratch = summary[0].substr(summary[0].find(" are in ") + 8);
        // A comparison with 0 as its result means that the path begins with the folder given as
        // TMPDIR.
        EXPECT_EQ(scratch.compare(0, dir.file("tmp").size(), dir.file("tmp")), 0) << scratch;
        // The script saves into its base directory and its desktop directory under one name. The
        // first leads to the scratch folder itself and the second to a desktop folder inside it,
        // and nothing else may be there.
        EXPECT_EQ(files_below(scratch), (std::vector<std::string>{saved.back(), "desktop/" + saved.back()}));
    }
    EXPECT_EQ(saved[0], saved[1]);
    EXPECT_EQ(files_below(dir.file("contest")), std::vector<std::string>{"Talvik_main.lua"});
    // No screenshot was asked for, so a file here could only have come from saving.
    EXPECT_TRUE(files_below(dir.path() + "/out").empty());
    // A replay that saves nothing leaves no scratch folder behind.
    write_file(dir.file("contest/Talvik_main.lua"), "function setup() end");
    // A second temporary folder, since the first still holds what the two runs saved and would not
    // be empty.
    make_dirs(dir.file("tmp2"));
    RunResult quiet = run_program({TALVIK_DEV_EXE, "replay", dir.file("contest"), dir.file("s.tvr")}, "",
                                  {"TMPDIR=" + dir.file("tmp2")});
    EXPECT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_NE(quiet.output.find("the contest saved no files"), std::string::npos) << quiet.output;
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("tmp2")));
}

// Shots at absolute paths, an output folder that is not there yet, and a
// summary that counts what was written.
TEST_F(ReplayTest, ShotPathsAndTheOutputFolder) {
    make_dirs(dir.file("out"));
    // A plain file of this name makes it impossible to create the folder out/blocked, which the
    // third shot needs.
    write_file(dir.file("out/blocked"), "a file where a folder would go");
    // Three kinds of path in one run: a name relative to an output folder that has to be created,
    // an absolute path whose folders have to be created, and an absolute path that cannot be
    // written.
    RunResult r =
        replay({dir.file("contest"), dir.file("s.tvr"), "--out-dir", dir.file("new/out"), "--shot", "500:idle.png",
                "--shot", "600:" + dir.file("abs/deeper/idle.png"), "--shot", "700:" + dir.file("out/blocked/x.png")});
    // One failed shot makes the whole run fail, yet the checks below want the other two written
    // all the same, and counted without the failed one.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(Picture(dir.file("new/out/idle.png")).ok());
    EXPECT_TRUE(Picture(dir.file("abs/deeper/idle.png")).ok());
    EXPECT_EQ(lines_containing(r.output, "cannot write " + dir.file("out/blocked/x.png")).size(), 1u) << r.output;
    EXPECT_NE(r.output.find("2 screenshots written"), std::string::npos) << r.output;
    // The expected picture of an absolute shot is found by its file name.
    make_dirs(dir.file("expect"));
    // The picture taken at 500 can serve as the expected one for 600, because the first tick comes
    // at 1000 and nothing on the window changes in between.
    write_file(dir.file("expect/idle.png"), read_file(dir.file("new/out/idle.png")));
    RunResult expected = replay({dir.file("contest"), dir.file("s.tvr"), "--shot",
                                 "600:" + dir.file("abs/deeper/idle.png"), "--expect", dir.file("expect")});
    EXPECT_EQ(expected.status, 0) << expected.output;
}

// --- recording ---

TEST(Record, WritesWhatTheLoopTookAndReplaysTheSameRun) {
    TempDir dir;
    make_dirs(dir.file("contest"));
    write_file(dir.file("contest/Talvik_main.lua"),
               "function setup()\n"
               "    application:create_window_size(40, 30)\n"
               "    local w = application:get_window()\n"
               "    w:set_draw_func(function(cr) cr:paint() end)\n"
               "    w:set_timer(200, function() w:request_close() end)\n"
               "    Log.info('run ' .. os.time() .. ' ' .. math.random(1000000))\n"
               "end\n");
    // The script closes its own window after 200 ms, so the recording ends without outside input.
    RunResult recorded = run_program({TALVIK_DEV_EXE, "record", dir.file("contest"), "--out", dir.file("r.tvr")});
    ASSERT_EQ(recorded.status, 0) << recorded.output;
    Session s;
    std::string error;
    ASSERT_TRUE(parse_session(read_file(dir.file("r.tvr")), s, error)) << error;
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].kind, "quit");  // the close request went through the loop
    EXPECT_GE(s.end, s.events[0].time);
    // Replays the session just written against the unchanged contest. Equal lines below mean that
    // the recording kept both the start time and the seed, since the script logs one number from
    // each.
    RunResult replayed = replay({dir.file("contest"), dir.file("r.tvr"), "--out-dir", dir.path()});
    ASSERT_EQ(replayed.status, 0) << replayed.output;
    std::vector<std::string> a = lines_containing(recorded.output, "lua: run ");
    std::vector<std::string> b = lines_containing(replayed.output, "lua: run ");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(a[0].substr(a[0].find("lua: run")), b[0].substr(b[0].find("lua: run")));
    // The script's timer asks for the close again during the replay, at exactly 200 on the virtual
    // clock, however late the real timer was.
    EXPECT_NE(replayed.output.find("replayed 200 ms"), std::string::npos) << replayed.output;
    // Each recording has a seed of its own: another one draws other numbers.
    RunResult other = run_program({TALVIK_DEV_EXE, "record", dir.file("contest"), "--out", dir.file("o.tvr")});
    ASSERT_EQ(other.status, 0) << other.output;
    std::vector<std::string> c = lines_containing(other.output, "lua: run ");
    ASSERT_EQ(c.size(), 1u);
    // Takes the last word of each line, the random number. The whole lines would differ anyway
    // once the two recordings started in different seconds, and would prove nothing about the
    // seed.
    EXPECT_NE(a[0].substr(a[0].rfind(' ')), c[0].substr(c[0].rfind(' ')));
}

// --- running from the folder ---

// talvik-dev run --watch in the background while a shell script changes the
// folder; each step waits for the log line of the one before.
TEST(RunWatch, RestartsOnAChangeAndShowsScriptErrors) {
    TempDir dir;
    make_dirs(dir.file("contest"));
    std::string init = dir.file("contest/Talvik_main.lua");
    write_file(init, "function setup() Log.info('version 1') application:create_window_size(40, 30) end\n");
    // The shell gets the program as $1 and the folder as $2. A wait looks into the log up to 200
    // times, 0.05 s apart, so about 10 seconds, and each wait has an exit status of its own, from
    // 3 to 6, that tells which step was not reached. The word after -- must come back in version
    // 2, which shows that a restart keeps the contest's arguments.
    const char script[] =
        "dev=\"$1\"; dir=\"$2\"; log=\"$dir/log\"\n"
        "\"$dev\" run \"$dir/contest\" --watch -- first >\"$log\" 2>&1 &\n"
        "pid=$!\n"
        "wait_for() { for i in $(seq 1 200); do grep -q \"$1\" \"$log\" && return 0; sleep 0.05; done; return 1; }\n"
        "wait_for 'version 1' || exit 3\n"
        "echo \"function setup() Log.info('version 2 ' .. application:get_args()[1]) "
        "application:create_window_size(40, 30) end\" "
        ">\"$dir/contest/Talvik_main.lua\"\n"
        "wait_for 'version 2 first' || exit 4\n"
        "echo 'function setup() local t = nil; t.x = 1 end' >\"$dir/contest/Talvik_main.lua\"\n"
        "wait_for 'stack traceback' || exit 5\n"
        "echo \"function setup() Log.info('version 3') application:create_window_size(40, 30) end\" "
        ">\"$dir/contest/Talvik_main.lua\"\n"
        "wait_for 'version 3' || exit 6\n"
        "kill -TERM $pid; wait $pid; echo \"status $?\" >>\"$log\"\n";
    RunResult r = run_program({"/bin/sh", "-c", script, "sh", TALVIK_DEV_EXE, dir.path()});
    // Read before the status is checked, so that a failed step prints the log with it.
    std::string log = read_file(dir.file("log"));
    ASSERT_EQ(r.status, 0) << r.output << log;
    // Three rewrites, three restarts: to version 2, to the script with the error, and from there
    // to version 3. The failed start must not end the watching.
    EXPECT_EQ(lines_containing(log, "changed, restarting").size(), 3u) << log;
    EXPECT_NE(log.find("setup() error: Talvik_main.lua:1: attempt to index local 't'"), std::string::npos) << log;
    EXPECT_NE(log.find("status 0"), std::string::npos) << log;
}

// A change while a handler never returns (with no time limit) stops it and
// restarts the contest.
TEST(RunWatch, RestartsOnAChangeWhileAHandlerNeverReturns) {
    TempDir dir;
    make_dirs(dir.file("contest"));
    write_file(dir.file("contest/Talvik_main.lua"),
               "function setup() application:set_script_time_limit(0) application:create_window_size(40, 30) "
               "application:invoke_idle(function() Log.info('looping forever') while true do end end) end\n");
    // The loop runs from an idle callback, after setup() has returned, and has no time limit to
    // end it. If the restart does not come, the shell kills the program with KILL, so that a
    // process stuck in the loop is not left behind.
    const char script[] =
        "dev=\"$1\"; dir=\"$2\"; log=\"$dir/log\"\n"
        "\"$dev\" run \"$dir/contest\" --watch >\"$log\" 2>&1 &\n"
        "pid=$!\n"
        "wait_for() { for i in $(seq 1 200); do grep -q \"$1\" \"$log\" && return 0; sleep 0.05; done; return 1; }\n"
        "wait_for 'looping forever' || exit 3\n"
        "echo \"function setup() Log.info('version 2') application:create_window_size(40, 30) end\" "
        ">\"$dir/contest/Talvik_main.lua\"\n"
        "wait_for 'version 2' || { kill -KILL $pid; exit 4; }\n"
        "kill -TERM $pid; wait $pid; echo \"status $?\" >>\"$log\"\n";
    RunResult r = run_program({"/bin/sh", "-c", script, "sh", TALVIK_DEV_EXE, dir.path()});
    std::string log = read_file(dir.file("log"));
    ASSERT_EQ(r.status, 0) << r.output << log;
    // Names the callback and the line it was stopped in; once, because the folder changes once.
    EXPECT_EQ(lines_containing(log, "invoke_idle_callback stopped for a restart at Talvik_main.lua:1").size(), 1u)
        << log;
    EXPECT_NE(log.find("status 0"), std::string::npos) << log;
}

// On a real X server: the restarted contest's window is where the last one
// was moved to, and a failed start shows on the window.
TEST(RunWatchX11, KeepsTheWindowWhereItWasAndShowsAScriptErrorOnIt) {
    if (!XvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    XvfbServer x(800, 600);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    XClient client(x.display());
    ASSERT_TRUE(client.connected());
    TempDir dir;
    make_dirs(dir.file("contest"));
    // Writes a contest that differs from the last only in the number it logs, so that the log
    // tells which one is running while the windows stay alike in size.
    auto version = [&](int n) {
        write_file(
            dir.file("contest/Talvik_main.lua"),
            "function setup()\n"
            "    Log.info('version " +
                std::to_string(n) +
                "')\n"
                "    application:create_window_size_border(200, 100)\n"
                "    application:get_window():set_draw_func(function(cr) cr:set_source_rgb(0, 1, 0) cr:paint() end)\n"
                "end\n");
    };
    version(1);
    std::string log = dir.file("log");
    // SDL is told to use X11 so that the window appears on this test's own server, and the leak
    // check of AddressSanitizer is turned off in the child.
    BackgroundProgram dev({TALVIK_DEV_EXE, "run", dir.file("contest"), "--watch"}, dir.path(),
                          {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"}, log);
    ASSERT_TRUE(wait_for_text(log, "version 1", 20000)) << read_file(log);
    unsigned long first = std::stoul(find_talvik_window(x.display()));
    xdotool(x.display(), {"windowmove", "--sync", std::to_string(first), "123", "77"});
    // Moving a window is a request to the X server, so its position is polled until it has
    // arrived. 123 and 77 are unlike a corner or a centred window of 200 by 100 on this screen, so
    // the second window cannot be there by chance.
    int wx = 0, wy = 0;
    ASSERT_TRUE(wait_until([&] { return client.window_origin(first, &wx, &wy) && wx == 123 && wy == 77; }, 10000));

    version(2);
    ASSERT_TRUE(wait_for_text(log, "version 2", 20000)) << read_file(log);
    // The old window was destroyed before the new contest started.
    unsigned long second = std::stoul(find_talvik_window(x.display()));
    // A different number proves that this is a new window, so that the position below was carried
    // over and not simply left as it was.
    EXPECT_NE(second, first);
    EXPECT_TRUE(wait_until([&] { return client.window_origin(second, &wx, &wy) && wx == 123 && wy == 77; }, 10000))
        << "the new window is at " << wx << "," << wy;

    write_file(dir.file("contest/Talvik_main.lua"), "function setup() error('no tasks yet') end\n");
    ASSERT_TRUE(wait_for_text(log, "stack traceback", 20000)) << read_file(log);
    // The error window, where the contest's was, dark red under the text.
    auto dark_red = [&] {
        // Five pixels in from the lower right corner of the window of 200 by 100, counted from the
        // place it was moved to. Reading the screen itself checks the position and the colour
        // together.
        uint32_t p = client.screen_pixel(123 + 195, 77 + 95);
        int r = int(p >> 16), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
        // About 64, 13, 13, with 2 to either side for rounding when the colour is drawn.
        return std::abs(r - 64) <= 2 && std::abs(g - 13) <= 2 && std::abs(b - 13) <= 2;
    };
    EXPECT_TRUE(wait_until(dark_red, 10000)) << std::hex << client.screen_pixel(123 + 195, 77 + 95);
    kill(dev.pid(), SIGTERM);
    EXPECT_EQ(dev.wait_exit(20000), 0) << read_file(log);
}

// Recording real input: clicks and keys that xdotool gives the window on an
// X server go into the session, and its replay ends in the same state.
TEST(RecordX11, ClicksAndKeysGoIntoTheSessionAndReplayToTheSameScreen) {
    if (!XvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh)";
    XvfbServer x(800, 600);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TempDir dir;
    make_dirs(dir.file("contest"));
    write_file(dir.file("contest/Talvik_main.lua"), CONTEST);
    std::string log = dir.file("log");
    BackgroundProgram dev({TALVIK_DEV_EXE, "record", dir.file("contest"), "--out", dir.file("r.tvr")}, dir.path(),
                          {"DISPLAY=" + x.display(), "SDL_VIDEODRIVER=x11", "ASAN_OPTIONS=detect_leaks=0"}, log);
    // The script logs this as the last statement of setup(), after its handlers are set, so input
    // sent from here on finds them in place.
    ASSERT_TRUE(wait_for_text(log, "lua: clock", 20000)) << read_file(log);
    std::string window = find_talvik_window(x.display());
    xdotool(x.display(), {"windowfocus", "--sync", window});
    // A right-hand click (green), then text: three letters.
    xdotool(x.display(), {"mousemove", "--window", window, "100", "60", "click", "1"});
    xdotool(x.display(), {"type", "--window", window, "abc"});
    // The contest's handlers act on Space and Return alone, so this key adds to the session
    // without changing the picture.
    xdotool(x.display(), {"key", "--window", window, "Escape"});
    // The script logs the whole text after each piece of input, so this line appears once all
    // three letters have been taken. Ending the recording earlier could cut some off.
    ASSERT_TRUE(wait_for_text(log, "text abc", 20000)) << read_file(log);
    // A quit request ends the recording, as closing the window does.
    kill(dev.pid(), SIGTERM);
    ASSERT_EQ(dev.wait_exit(20000), 0) << read_file(log);
    Session s;
    std::string error;
    ASSERT_TRUE(parse_session(read_file(dir.file("r.tvr")), s, error)) << error;
    std::string kinds;
    for (const SessionEvent& e : s.events)
        kinds += e.kind + " ";
    EXPECT_NE(kinds.find("down"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("text"), std::string::npos) << kinds;
    EXPECT_NE(kinds.find("key_down"), std::string::npos) << kinds;
    make_dirs(dir.file("out"));
    // The shot is taken at the session's last moment, when all of the recorded input has been
    // replayed.
    RunResult replayed = replay({dir.file("contest"), dir.file("r.tvr"), "--out-dir", dir.file("out"), "--shot",
                                 std::to_string(s.end) + ":end.png"});
    ASSERT_EQ(replayed.status, 0) << replayed.output;
    Picture end(dir.file("out/end.png"));
    ASSERT_TRUE(end.ok());
    // The pixels checked lie outside rows 0 to 9, where the tick bar grows with the time the
    // recording happened to last.
    EXPECT_EQ(end.at(110, 70), 0x00FF00u);  // the click's background
    EXPECT_EQ(end.at(25, 45), 0x00FFFFu);   // three letters
    // Three letters fill 30 px, so x 35 is background again: a letter recorded twice would reach
    // it.
    EXPECT_EQ(end.at(35, 45), 0x00FF00u);
}

}  // namespace
