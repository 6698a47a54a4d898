// Errors of script handlers: repeats logged as counts, in the runtime and
// in the kit, and the kit showing an error on the window.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/Application.h"
#include "host/Window.h"
#include "lua/Scripting.h"
#include "lua/core/ScriptErrors.h"
#include "tests/support/TestSupport.h"
#include "tools/dev/ContestRun.h"
#include "tools/dev/ErrorOverlay.h"

using namespace talvik;

namespace {

TEST(ErrorRepeats, LogsTheFirstThenACountEachPeriod) {
    struct Step {
        const char* name;
        const char* text;
        double at;
        ErrorRepeats::Verdict verdict;
        uint32_t count;  // after COUNT
    } steps[] = {
        {"draw", "boom", 0, ErrorRepeats::LOG, 0},
        {"draw", "boom", 16, ErrorRepeats::QUIET, 0},
        {"draw", "boom", 4999, ErrorRepeats::QUIET, 0},
        {"timer", "boom", 5000, ErrorRepeats::LOG, 0},  // another handler's is another error
        {"draw", "bang", 5000, ErrorRepeats::LOG, 0},   // and so is another message
        {"draw", "boom", 5000, ErrorRepeats::COUNT, 3},
        {"draw", "boom", 6000, ErrorRepeats::QUIET, 0},
        {"draw", "boom", 10000, ErrorRepeats::COUNT, 2},
        // Once again after a quiet period: news, logged in full.
        {"draw", "boom", 60000, ErrorRepeats::LOG, 0},
        {"draw", "boom", 60010, ErrorRepeats::QUIET, 0},
    };
    ErrorRepeats repeats(5000);
    for (const Step& s : steps) {
        ErrorRepeats::Verdict v = repeats.take(s.name, s.text, s.at);
        EXPECT_EQ(v, s.verdict) << s.name << " " << s.text << " at " << s.at;
        if (v == ErrorRepeats::COUNT) {
            EXPECT_EQ(repeats.count(), s.count) << s.at;
        }
    }
    std::string flushed;
    repeats.flush([&](const std::string& name, const std::string& text, uint32_t count) {
        flushed += name + " " + text + " " + std::to_string(count) + ";";
    });
    EXPECT_EQ(flushed, "draw boom 1;");
}

TEST(ErrorRepeats, KeepsAFewErrorsApart) {
    ErrorRepeats repeats(5000);
    // Eight errors in turn are each counted; a ninth pushes out the oldest.
    for (int round = 0; round < 3; round++)
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(repeats.take("draw", std::to_string(i), round), round ? ErrorRepeats::QUIET : ErrorRepeats::LOG);
    EXPECT_EQ(repeats.take("draw", "8", 3), ErrorRepeats::LOG);
    EXPECT_EQ(repeats.take("draw", "0", 4), ErrorRepeats::LOG);
}

// A draw function that fails every frame, for frames frames (a timer asks
// for each); then it stops the contest.
std::string failing_draw(int frames) {
    return "n = 0\n"
           "function setup()\n"
           "  application:create_window_size(64, 48)\n"
           "  local window = application:get_window()\n"
           "  window:set_timer(10, function() window:invalidate() end)\n"
           "  window:set_draw_func(function(cr)\n"
           "    n = n + 1\n"
           "    if n > " +
           std::to_string(frames) +
           " then application:stop() return end\n"
           "    error('the frame ' .. 'fails')\n"
           "  end)\n"
           "end\n";
}

// The counts of the "repeated N more times" lines, added up.
unsigned repeats_logged(const std::string& log, int* lines) {
    unsigned sum = 0;
    *lines = 0;
    for (const std::string& line : lines_containing(log, " more time")) {
        size_t at = line.find("repeated ");
        if (at == std::string::npos)
            continue;
        sum += unsigned(strtoul(line.c_str() + at + 9, nullptr, 10));
        (*lines)++;
    }
    return sum;
}

TEST(RepeatedErrors, TheRuntimeLogsTheFirstAndCountsTheRest) {
    RuntimeFolder folder;
    pack_archive({{"Talvik_Demo_main.lua", failing_draw(100)}}, folder.file("data_demo.bin"));
    RunResult run = folder.run({"demo"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(
        lines_containing(run.output, "window_draw_callback error: [string \"Talvik_Demo_main.lua\"]:9: the frame fails")
            .size(),
        1u)
        << run.output;
    EXPECT_EQ(run.output.find("stack traceback"), std::string::npos) << run.output;
    int lines = 0;
    EXPECT_EQ(repeats_logged(run.output, &lines), 99u) << run.output;
    EXPECT_GE(lines, 1) << run.output;
}

// On a replay's clock the lines come at the same times every run: the
// first error, a count at 5 and at 10 seconds, and the rest at the end.
TEST(RepeatedErrors, TheKitCountsOnTheReplaysClock) {
    TempDir dir;
    make_dirs(dir.file("contest"));
    write_file(dir.file("contest/Talvik_main.lua"), failing_draw(1000000));
    write_file(dir.file("session.tvr"), "talvik-session 1\nseed 1\nstart 1700000000\n12000 end\n");
    RunResult r = run_program({TALVIK_DEV_EXE, "replay", dir.file("contest"), dir.file("session.tvr")});
    ASSERT_EQ(r.status, 0) << r.output;
    // The kit names positions as files.
    EXPECT_EQ(lines_containing(r.output, "window_draw_callback error: Talvik_main.lua:9: the frame fails").size(), 1u)
        << r.output;
    int lines = 0;
    repeats_logged(r.output, &lines);
    EXPECT_EQ(lines, 3) << r.output;
}

// A contest folder run in this process under the dummy driver, as
// talvik-dev runs it.
class KitContest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_sdl.status, 0) << SDL_GetError();
        set_chunks_named_as_files(true);
        make_dirs(m_dir.file("contest"));
    }
    void TearDown() override {
        if (m_run.app())
            m_run.app()->stop();
        set_chunks_named_as_files(false);
    }

    // Starts the contest with the init script and its first iteration.
    void start(const std::string& init) {
        write_file(m_dir.file("contest/Talvik_main.lua"), init);
        ContestOptions options;
        options.folder = m_dir.file("contest");
        ASSERT_TRUE(m_run.start(options)) << m_run.error();
        m_run.app()->begin_run();
        m_run.app()->run_iteration();
    }

    // SDL ends after everything else here.
    struct Video {
        int status = SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO);
        ~Video() { SDL_Quit(); }
    } m_sdl;
    TempDir m_dir;
    ErrorOverlay m_overlay;
    ContestRun m_run;
};

// The error shows over the last frame until a key press, and the contest
// then draws again.
TEST_F(KitContest, AHandlersErrorShowsOverTheLastFrameUntilAKeyPress) {
    start(
        "n = 0\n"
        "function setup()\n"
        "  application:create_window_size(320, 240)\n"
        "  application:get_window():set_draw_func(function(cr)\n"
        "    n = n + 1\n"
        "    cr:set_source_rgb(0, 1, 0) cr:paint()\n"
        "    if n == 1 then local t = nil; t.x = 1 end\n"
        "  end)\n"
        "end\n");
    ASSERT_TRUE(m_overlay.has_error());
    EXPECT_NE(m_overlay.text().find("window_draw_callback error: Talvik_main.lua:7: attempt to index local 't'"),
              std::string::npos)
        << m_overlay.text();
    EXPECT_NE(m_overlay.text().find("stack traceback"), std::string::npos) << m_overlay.text();
    Application* app = m_run.app();
    Window* window = app->window();
    m_overlay.show(window, false);
    auto pixel = [&](int x, int y) {
        SDL_Surface* s = window->back_buffer();
        return *reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4) &
               0xFFFFFF;
    };
    // The panel at the top, reddish; below it the frame the contest drew.
    uint32_t top = pixel(300, 4);
    EXPECT_GT(top >> 16 & 0xFF, top >> 8 & 0xFF) << std::hex << top;
    EXPECT_EQ(pixel(300, 236), 0x00FF00u);
    // Nothing runs meanwhile: a key press goes on, and goes no further.
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = SDL_SCANCODE_A;
    SDL_PushEvent(&key);
    EXPECT_EQ(m_overlay.wait(window, nullptr), ErrorOverlay::KEY);
    m_overlay.dismiss();
    window->invalidate();
    while (window->needs_redraw()) {
        app->wait_for_work();
        app->run_iteration();
    }
    EXPECT_FALSE(m_overlay.has_error());
    EXPECT_EQ(pixel(300, 4), 0x00FF00u);
}

// A call that the watchdog stops shows the same way, with its message.
TEST_F(KitContest, ACallTheWatchdogStoppedShows) {
    start(
        "function setup()\n"
        "  application:set_script_time_limit(0.1)\n"
        "  application:create_window_size(64, 48)\n"
        "  application:get_window():set_draw_func(function(cr)\n"
        "    while true do end\n"
        "  end)\n"
        "end\n");
    ASSERT_TRUE(m_overlay.has_error());
    EXPECT_EQ(m_overlay.text().find("window_draw_callback ran longer than"), 0u) << m_overlay.text();
    EXPECT_NE(m_overlay.text().find("Talvik_main.lua:5"), std::string::npos) << m_overlay.text();
}

}  // namespace
