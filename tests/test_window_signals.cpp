// Quit signals to the real executable (dummy video driver): the first
// SIGTERM or SIGINT is a quit request to the script, a second one ends the
// process at once, whatever the script's close handler does or however
// long a draw runs.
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
        {"SIGTERM during a draw that never ends", "busy", "drawing forever", SIGTERM, false},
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

}  // namespace
