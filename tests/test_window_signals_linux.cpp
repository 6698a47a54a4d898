// Quit signals to the real executable (dummy video driver): the first
// SIGTERM or SIGINT is a quit request to the script, which stops a handler
// that never returns so that the close handler runs; a second one ends the
// process at once, whatever the script's close handler does.
// Linux only: SIGTERM and SIGINT sent with kill().
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/support/TestSupport.h"
#include "tests/support/Xvfb.h"

namespace {

const char* SCRIPT = R"(
function setup()
    application:create_window_size(100, 100)
    local w = application:get_window()
    w:set_close_handler(function() Log.info('close asked, ignored') end)
    w:set_key_down_handler(function() end)
    if application:get_args()[1] == 'busy' then
        w:set_draw_func(function() Log.info('drawing forever') while true do end end)
        w:invalidate()
    else
        application:invoke_idle(function() Log.info('ready') end)
    end
end
)";

TEST(QuitSignals, TheSecondSignalEndsTheProcessAtOnce) {
    struct Case {
        const char* what;
        const char* arg;
        const char* ready;
        int sig;
        bool first_reaches_script;
    };
    const Case cases[] = {
        {"SIGTERM, a close handler that does not stop", "idle", "ready", SIGTERM, true},
        {"SIGINT, a close handler that does not stop", "idle", "ready", SIGINT, true},
        // The first stops the draw, for the close handler.
        {"SIGTERM during a draw that never ends", "busy", "drawing forever", SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RuntimeFolder folder;
        pack_archive({{"Talvik_main.lua", SCRIPT}}, folder.file("data_base.bin"));
        std::string log = folder.file("out.log");
        BackgroundProgram talvik({folder.file("talvik"), c.arg}, folder.path(),
                                 {"SDL_VIDEODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"}, log);
        ASSERT_TRUE(wait_for_text(log, c.ready, 20000)) << read_file(log);
        kill(talvik.pid(), c.sig);
        if (c.first_reaches_script) {
            ASSERT_TRUE(wait_for_text(log, "close asked, ignored", 10000)) << read_file(log);
        }
        EXPECT_EQ(talvik.wait_exit(300), -1) << "the first signal alone does not end it";
        kill(talvik.pid(), c.sig);
        EXPECT_EQ(talvik.wait_exit(10000), 128 + c.sig) << read_file(log);
    }
}

// The answers are saved when the runtime is told to end in the middle of a
// handler that never returns.
TEST(QuitSignals, TheFirstSignalStopsAnEndlessHandlerAndTheCloseHandlerSaves) {
    const char* saving = R"(
function setup()
    application:create_window_size(100, 100)
    local w = application:get_window()
    w:set_close_handler(function()
        application:save_debug_file(application:get_base_directory() .. 'answers.txt', 'saved')
        application:stop()
    end)
    w:set_timer(10, function()
        Log.info('looping forever')
        while true do end
    end)
end
)";
    RuntimeFolder folder;
    pack_archive({{"Talvik_main.lua", saving}}, folder.file("data_base.bin"));
    std::string log = folder.file("out.log");
    BackgroundProgram talvik({folder.file("talvik")}, folder.path(),
                             {"SDL_VIDEODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"}, log);
    ASSERT_TRUE(wait_for_text(log, "looping forever", 20000)) << read_file(log);
    kill(talvik.pid(), SIGTERM);
    EXPECT_EQ(talvik.wait_exit(20000), 0) << read_file(log);
    EXPECT_EQ(read_file(folder.file("answers.txt")), "saved");
    // Each timer call that comes before the quit request is stopped too.
    EXPECT_GE(
        lines_containing(read_file(log),
                         "[ERR] window_timer_callback stopped by a quit request at [string \"Talvik_main.lua\"]:11")
            .size(),
        1u)
        << read_file(log);
}

// The watch covers the start too: a setup() that never returns is stopped
// by the first signal, and the program ends as after any failed setup().
TEST(QuitSignals, TheFirstSignalStopsAnEndlessSetup) {
    RuntimeFolder folder;
    pack_archive(
        {{"Talvik_main.lua", "function setup()\n    Log.info('setting up forever')\n    while true do end\nend\n"}},
        folder.file("data_base.bin"));
    std::string log = folder.file("out.log");
    BackgroundProgram talvik({folder.file("talvik")}, folder.path(),
                             {"SDL_VIDEODRIVER=dummy", "ASAN_OPTIONS=detect_leaks=0"}, log);
    ASSERT_TRUE(wait_for_text(log, "setting up forever", 20000)) << read_file(log);
    kill(talvik.pid(), SIGTERM);
    EXPECT_EQ(talvik.wait_exit(20000), 6) << read_file(log);
    EXPECT_EQ(
        lines_containing(read_file(log), "[ERR] setup() stopped by a quit request at [string \"Talvik_main.lua\"]:3")
            .size(),
        1u)
        << read_file(log);
}

}  // namespace
