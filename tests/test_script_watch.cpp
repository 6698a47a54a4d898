// The watchdog of script calls, in process over a real SDL window (dummy
// video driver): a handler, timer, animation, idle or draw function that
// never returns is stopped at the time limit with one log line naming it
// and where it was, and the loop goes on; a quit request that arrives
// meanwhile (the events SDL makes of the close button) stops it so that the
// close handler runs.
#include <gtest/gtest.h>

#include <string>

#include "host/Application.h"
#include "host/Window.h"
#include "lua/core/ScriptWatch.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowTestSupport.h"

using namespace talvik;

namespace {

// One line of script (the chunk "test", line 1) that makes the window `w`;
// `rec` appends to `got`. begin() records "key" and queues an idle function
// that records "after" and stops: it runs once the loop has gone on.
struct WatchedLoop {
    ScriptHost host;
    explicit WatchedLoop(const std::string& script) {
        ensure_sdl_video();
        EXPECT_TRUE(
            host.run("got = {} function rec(s) got[#got + 1] = s end "
                     "application:set_script_time_limit(0.2) "
                     "application:create_window_size(100, 100) w = application:get_window() "
                     "function begin() rec('key') "
                     "application:invoke_idle(function() rec('after') application:stop() end) end " +
                     script))
            << host.error();
    }
    std::string run_loop() {
        host.app()->run();
        return host.eval("return table.concat(got, ';')");
    }
};

TEST(ScriptWatch, ACallThatNeverReturnsIsStoppedAndTheLoopGoesOn) {
    struct Case {
        const char* what;
        const char* script;
        const char* name;
    };
    const Case cases[] = {
        {"a key handler", "w:set_key_down_handler(function() begin() while true do end end)",
         "window_key_down_callback"},
        {"a key handler that catches every error",
         "w:set_key_down_handler(function() begin() "
         "while true do pcall(function() while true do pcall(error, 'x') end end) end end)",
         "window_key_down_callback"},
        {"a key handler resuming a coroutine made before it",
         "co = coroutine.create(function() while true do end end) "
         "w:set_key_down_handler(function() begin() rec(tostring(coroutine.resume(co))) while true do end end)",
         "window_key_down_callback"},
        {"a timer", "w:set_timer(1, function() w:kill_timer() begin() while true do end end)", "window_timer_callback"},
        {"an idle function", "application:invoke_idle(function() begin() while true do end end)",
         "invoke_idle_callback"},
        {"a draw function", "w:set_draw_func(function() begin() while true do end end)", "window_draw_callback"},
        {"an animation", "w:start_animation_timer(100000, function() begin() while true do end end)",
         "animation tick_cb"},
        {"a completion called by the window's replacement, inside the key handler that replaces it",
         "w:start_animation_timer(100000, nil, function() begin() while true do end end) "
         "w:set_key_down_handler(function() application:create_window_size(50, 50) end)",
         "window_key_down_callback"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WatchedLoop loop(c.script);
        push_key(SDL_KEYDOWN, SDL_SCANCODE_A, 0);
        std::string got;
        std::string log = capture_log([&] { got = loop.run_loop(); });
        EXPECT_EQ(got.substr(0, 4), "key;") << got;
        ASSERT_GE(got.size(), 6u);
        EXPECT_EQ(got.substr(got.size() - 6), ";after") << got;
        std::string stop = std::string(c.name) + " ran longer than 0.2 s, stopped at test:1";
        EXPECT_EQ(lines_containing(log, "ran longer than").size(), 1u) << log;
        EXPECT_EQ(lines_containing(log, "[ERR] " + stop).size(), 1u) << log;
    }
}

TEST(ScriptWatch, TheLimitIsTheContestsAndZeroTurnsItOff) {
    ensure_sdl_video();
    ScriptHost host;
    EXPECT_EQ(script_time_limit(), DEFAULT_SCRIPT_TIME_LIMIT) << "a new state starts with the default";
    const char* refused[] = {"-1", "0/0", "1/0", "86401", "'soon'"};
    for (const char* value : refused) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(host.run(std::string("application:set_script_time_limit(") + value + ")"));
    }
    EXPECT_EQ(script_time_limit(), DEFAULT_SCRIPT_TIME_LIMIT);
    EXPECT_TRUE(host.run("application:set_script_time_limit(0)")) << host.error();
    EXPECT_EQ(script_time_limit(), 0);
    EXPECT_TRUE(host.run("application:set_script_time_limit(2.5)")) << host.error();
    EXPECT_EQ(script_time_limit(), 2.5);
    ScriptHost next;
    EXPECT_EQ(script_time_limit(), DEFAULT_SCRIPT_TIME_LIMIT) << "a restarted contest starts again from the default";
}

// What SDL queues when the window's close button is pressed, pushed from
// SDL's timer thread while the handler runs.
Uint32 press_close_button(Uint32, void*) {
    SDL_Event close = {};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&close);
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    return 0;
}

// The 5 s limit fails the test, instead of hanging it, when the quit request is not seen.
TEST(ScriptWatch, AQuitRequestStopsTheRunningCallAndTheCloseHandlerRuns) {
    WatchedLoop loop(
        "application:set_script_time_limit(5) "
        "w:set_key_down_handler(function() rec('key') while true do end end) "
        "w:set_close_handler(function() rec('close') application:stop() end)");
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A, 0);
    SDL_TimerID timer = SDL_AddTimer(300, press_close_button, nullptr);
    std::string got;
    std::string log = capture_log([&] { got = loop.run_loop(); });
    SDL_RemoveTimer(timer);
    EXPECT_EQ(got, "key;close");
    EXPECT_EQ(lines_containing(log, "[ERR] window_key_down_callback stopped by a quit request at test:1").size(), 1u)
        << log;
}

}  // namespace
