// The main loop in process over a real SDL window (dummy video driver):
// events pushed with SDL_PushEvent reach the script handlers, the order
// within one iteration, flushing, stopping, the idle queue, and the
// waiting loop doing everything exactly when the polling loop does.
#include <gtest/gtest.h>

#include <string>

#include "host/Application.h"
#include "tests/support/TestSupport.h"
#include "host/Window.h"
#include "tests/support/WindowTestSupport.h"

using namespace talvik;

namespace {

// The script's window is `w`; handlers append to `got`. Every test's loop
// ends through the script (stop or the default close handler).
struct LoopHost {
    ScriptHost host;
    explicit LoopHost(const std::string& script) {
        ensure_sdl_video();
        EXPECT_TRUE(
            host.run("got = {} function rec(s) got[#got + 1] = s end "
                     "application:create_window_size(100, 100) "
                     "w = application:get_window() " +
                     script))
            << host.error();
    }
    std::string run_loop() {
        host.app()->run();
        return host.eval("return table.concat(got, ';')");
    }
};

const char* RECORD_ALL = R"(
    local function flags(s, c, a) return (s and 'S' or '') .. (c and 'C' or '') .. (a and 'A' or '') end
    w:set_mouse_move_handler(function(x, y) rec('move ' .. x .. ',' .. y) end)
    w:set_mouse_down_handler(function(x, y, b) rec('down ' .. x .. ',' .. y .. ' ' .. b) end)
    w:set_mouse_up_handler(function(x, y, b) rec('up ' .. x .. ',' .. y .. ' ' .. b) end)
    w:set_key_down_handler(function(n, s, c, a) rec('kd ' .. n .. ' ' .. flags(s, c, a)) end)
    w:set_key_up_handler(function(n, s, c, a) rec('ku ' .. n .. ' ' .. flags(s, c, a)) end)
    w:set_text_input_handler(function(t) rec('text ' .. t) end)
)";

TEST(MainLoop, PushedEventsReachTheHandlersWithTheirArguments) {
    LoopHost h(RECORD_ALL);
    push_mouse_motion(10, 20);
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 10, 20, SDL_BUTTON_LEFT);
    push_mouse_button(SDL_MOUSEBUTTONUP, 11, 21, SDL_BUTTON_RIGHT);
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 0, 99, SDL_BUTTON_MIDDLE);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_LSHIFT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_RSHIFT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_CAPS);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, KMOD_LCTRL | KMOD_RALT);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_LEFT, KMOD_NUM | KMOD_LGUI | KMOD_MODE);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, KMOD_RCTRL | KMOD_LALT);
    push_key(SDL_KEYUP, SDL_SCANCODE_SPACE, KMOD_NONE);
    push_text("\xC3\xA9t\xC3\xA9");
    push_quit();  // the default close handler ends the loop
    EXPECT_EQ(h.run_loop(),
              "move 10,20;down 10,20 1;up 11,21 3;down 0,99 2;kd A S;kd A S;kd A ;"
              "kd Return CA;kd Left ;kd Escape CA;ku Space ;text \xC3\xA9t\xC3\xA9");
}

TEST(MainLoop, OneIterationDispatchesAllEventsThenAnimatesThenDrawsThenRunsIdle) {
    LoopHost h(R"(
        w:set_key_down_handler(function(n)
            rec('key ' .. n)
            w:invalidate()
            application:invoke_idle(function() rec('idle') application:stop() end)
            w:start_animation_timer(0, function() rec('tick') end)
        end)
        w:set_draw_func(function() rec('draw') end)
    )");
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A, 0);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_B, 0);
    EXPECT_EQ(h.run_loop(), "key A;key B;tick;tick;draw;idle;idle");
}

TEST(MainLoop, FlushFromAKeyHandlerDropsTheRoundButNotAQuit) {
    LoopHost h(RECORD_ALL + std::string(R"(
        w:set_key_down_handler(function(n) rec(n) application:flush_event_stream() end)
        w:set_close_handler(function() rec('close') application:stop() end)
    )"));
    push_key(SDL_KEYDOWN, SDL_SCANCODE_A, 0);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_B, 0);
    push_text("x");
    push_quit();
    push_mouse_motion(1, 1);
    EXPECT_EQ(h.run_loop(), "A;close");
}

// push_key_and_quit() for scripts: a key and a quit for the next poll round.
int push_key_and_quit(lua_State*) {
    push_key(SDL_KEYDOWN, SDL_SCANCODE_Z, 0);
    push_quit();
    return 0;
}

TEST(MainLoop, FlushFromAnIdleCallbackOrTheDrawHandlerDropsTheNextRound) {
    const char* flushers[] = {
        "application:invoke_idle(function() application:flush_event_stream() push_key_and_quit() end)",
        "w:set_draw_func(function() application:flush_event_stream() push_key_and_quit() end) "
        "w:invalidate()",
    };
    for (const char* flusher : flushers) {
        SCOPED_TRACE(flusher);
        LoopHost h(RECORD_ALL);
        lua_register(h.host.L(), "push_key_and_quit", push_key_and_quit);
        ASSERT_TRUE(
            h.host.run(std::string(flusher) + " w:set_close_handler(function() rec('close') application:stop() end)"));
        EXPECT_EQ(h.run_loop(), "close");
    }
}

TEST(MainLoop, StopFromAHandlerEndsTheRoundAndFinishesTheIteration) {
    LoopHost h(R"(
        w:set_mouse_down_handler(function()
            rec('down') application:stop() w:invalidate()
            application:invoke_idle(function() rec('idle') end)
        end)
        w:set_mouse_move_handler(function() rec('move') end)
        w:set_draw_func(function() rec('draw') end)
    )");
    push_mouse_button(SDL_MOUSEBUTTONDOWN, 1, 1, 1);
    push_mouse_motion(2, 2);
    // The events after the handler that stopped are not dispatched; what
    // the iteration draws and its idle callbacks still run.
    EXPECT_EQ(h.run_loop(), "down;draw;idle");
}

TEST(MainLoop, QuitRequests) {
    struct Case {
        const char* what;
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"request_close with the default close handler ends the loop",
         "application:invoke_idle(function() rec('idle') w:request_close() end)", "idle"},
        {"a replaced close handler keeps the loop going until it stops it",
         "n = 0 w:set_close_handler(function() n = n + 1 rec('close ' .. n) "
         "if n == 2 then application:stop() else w:request_close() end end) w:request_close()",
         "close 1;close 2"},
        {"a quit with no window ends the loop",
         "w:set_key_down_handler(function() rec('key') application:create_window_size(100000, 1) "
         "end) w:set_close_handler(function() rec('never') end)",
         "key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopHost h(c.script);
        push_key(SDL_KEYDOWN, SDL_SCANCODE_K, 0);
        if (c.expected == std::string("key"))
            push_quit();
        EXPECT_EQ(h.run_loop(), c.expected);
    }
}

// A still screen made before the loop, by a script that never invalidates,
// is drawn in the loop's first pass; a script that invalidates itself gets
// the same single draw; a window that replaces it in a handler gets its own
// first frame. Later passes paint only what was invalidated.
TEST(MainLoop, TheFirstFrameOfANewWindowIsDrawnWithoutAnInvalidate) {
    struct Case {
        const char* what;
        const char* script;
        const char* expected;
    };
    const char* still_screen = "w:set_draw_func(function(cr) rec('draw') cr:set_source_rgb(0, 1, 0) cr:paint() end) ";
    const Case cases[] = {
        {"a still screen", "", "draw"},
        {"a script that invalidates", "w:invalidate() ", "draw"},
        {"a script that invalidates a part", "w:invalidate{left = 0, top = 0, width = 1, height = 1} ", "draw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopHost h(std::string(still_screen) + c.script);
        SDL_FillRect(h.host.app()->window()->back_buffer(), nullptr, 0x123456);
        h.host.app()->begin_run();
        h.host.app()->run_iteration();
        EXPECT_EQ(h.host.eval("return table.concat(got, ';')"), c.expected);
        EXPECT_EQ(back_buffer_pixel(*h.host.app()->window(), 99, 99), 0x00FF00u) << "the whole window is drawn";
        // Nothing is due afterwards: no further draw without an invalidate.
        EXPECT_FALSE(h.host.app()->frame_pending());
        h.host.app()->run_iteration();
        EXPECT_EQ(h.host.eval("return #got"), "1");
        h.host.app()->stop();
    }

    LoopHost h(std::string(still_screen) + R"(
        w:set_key_down_handler(function()
            application:create_window_size(50, 50)
            application:get_window():set_draw_func(function(cr)
                rec('second') cr:set_source_rgb(1, 0, 0) cr:paint() end)
        end)
    )");
    h.host.app()->begin_run();
    h.host.app()->run_iteration();
    push_key(SDL_KEYDOWN, SDL_SCANCODE_K, 0);
    h.host.app()->run_iteration();
    // The new window's frame is due at the next paced frame, which the loop
    // waits for (the new window's own events may wake it earlier).
    for (int i = 0; i < 100 && h.host.app()->frame_pending(); i++) {
        h.host.app()->wait_for_work();
        h.host.app()->run_iteration();
    }
    EXPECT_EQ(h.host.eval("return table.concat(got, ';')"), "draw;second");
    EXPECT_EQ(back_buffer_pixel(*h.host.app()->window(), 49, 49), 0xFF0000u);
    h.host.app()->stop();
}

TEST(MainLoop, IdleQueueHoldsNineAndRunsCallbacksQueuedWhileRunning) {
    std::string got;
    std::string log = capture_log([&] {
        LoopHost h(R"(
        for i = 1, 10 do application:invoke_idle(function() rec('i' .. i) end) end
        w:set_key_down_handler(function()
            application:invoke_idle(function()
                rec('first')
                application:invoke_idle(function() rec('nested') application:stop() end)
            end)
            application:invoke_idle(function() rec('second') end)
        end)
    )");
        push_key(SDL_KEYDOWN, SDL_SCANCODE_K, 0);
        got = h.run_loop();
    });
    EXPECT_EQ(got, "i1;i2;i3;i4;i5;i6;i7;i8;i9;first;second;nested");
    EXPECT_EQ(lines_containing(log, "Idle callback limit exceeded").size(), 1u) << log;
}

TEST(MainLoop, TimerEventsAndAWindowlessTimerEvent) {
    LoopHost h(R"(
        n = 0
        w:set_timer(2, function()
            n = n + 1 rec('timer ' .. n)
            if n == 3 then w:kill_timer() application:stop() end
        end)
    )");
    SDL_Event stray = {};
    stray.type = SDL_USEREVENT;
    stray.user.data1 = &stray;
    SDL_PushEvent(&stray);
    std::string got;
    std::string log = capture_log([&] { got = h.run_loop(); });
    EXPECT_EQ(got, "timer 1;timer 2;timer 3");
    EXPECT_EQ(lines_containing(log, "Windowless timer event").size(), 1u) << log;
}

// Scenarios in which work becomes due without new input. Each starts from
// an idle callback queued by a key press (so inside the loop, after that
// iteration's redraw) and ends the loop itself; an F12, pushed by a
// watchdog long after every scenario has finished, ends a loop that waited
// when it should not have.
Uint32 push_watchdog_key(Uint32, void*) {
    push_key(SDL_KEYDOWN, SDL_SCANCODE_F12, 0);
    return 0;
}

Uint32 push_late_key(Uint32, void*) {
    push_key(SDL_KEYDOWN, SDL_SCANCODE_L, 0);
    return 0;
}

TEST(MainLoop, TheWaitingLoopIsNeverLaterThanThePollingLoop) {
    struct Case {
        const char* what;
        const char* scenario;
        const char* expected;
        bool late_key;
    };
    const Case cases[] = {
        {"a redraw asked for by an idle callback",
         "w:set_draw_func(function() rec('draw') application:stop() end) w:invalidate()", "draw", false},
        {"an idle callback queued by the draw handler",
         "w:set_draw_func(function() rec('draw') "
         "application:invoke_idle(function() rec('idle') application:stop() end) end) w:invalidate()",
         "draw;idle", false},
        {"animation ticks with no input at all",
         "w:start_animation_timer(30, function(p) if p == 1 then rec('tick 1') end end, "
         "function(r) rec(r) application:stop() end)",
         "tick 1;finished", false},
        {"window timer events",
         "n = 0 w:set_timer(5, function() n = n + 1 rec('t' .. n) "
         "if n == 3 then w:kill_timer() application:stop() end end)",
         "t1;t2;t3", false},
        {"a quit request", "w:set_close_handler(function() rec('close') application:stop() end) w:request_close()",
         "close", false},
        {"a flush drops only the next round, not later input", "application:flush_event_stream()", "key L", true},
    };
    for (bool wait : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (wait ? " (waiting)" : " (polling)"));
            LoopHost h(std::string("w:set_key_down_handler(function(n) "
                                   "if n == 'K' then application:invoke_idle(scenario) return end "
                                   "rec('key ' .. n) application:stop() end) "
                                   "function scenario() ") +
                       c.scenario + " end");
            h.host.app()->set_wait_for_events(wait);
            push_key(SDL_KEYDOWN, SDL_SCANCODE_K, 0);
            SDL_TimerID late = c.late_key ? SDL_AddTimer(50, push_late_key, nullptr) : 0;
            SDL_TimerID watchdog = SDL_AddTimer(5000, push_watchdog_key, nullptr);
            EXPECT_EQ(h.run_loop(), c.expected);
            SDL_RemoveTimer(watchdog);
            if (late)
                SDL_RemoveTimer(late);
        }
    }
}

TEST(MainLoop, AStopInSetupAfterTheWindowWasMadeIsKept) {
    LoopHost h(
        "w:set_key_down_handler(function(n) rec('key ' .. n) end) "
        "application:invoke_idle(function() rec('idle') end) application:stop()");
    push_key(SDL_KEYDOWN, SDL_SCANCODE_K, 0);
    // Ends a loop that did not keep the stop.
    SDL_TimerID watchdog = SDL_AddTimer(5000, push_watchdog_key, nullptr);
    std::string got = h.run_loop();
    SDL_RemoveTimer(watchdog);
    EXPECT_EQ(got, "idle") << "the queued idle callbacks still run, the loop does not";
}

TEST(MainLoop, ATimerSlowerThanItsPeriodStarvesNothingAndStopsAtOnce) {
    // Each call of the timer handler takes 5 ms of a 1 ms period.
    const char* slow_timer = R"(
        n = 0
        w:set_timer(1, function()
            n = n + 1 rec('t' .. n)
            local until_ = os.clock() + 0.005 while os.clock() < until_ do end
            application:invoke_idle(function() rec('i' .. n) end)
            w:invalidate()
            if n == 3 then application:stop() end
        end)
        -- The new window's first frame, before the first tick, is not counted.
        w:set_draw_func(function() if n > 0 then rec('draw') end end)
    )";
    for (bool wait : {false, true}) {
        SCOPED_TRACE(wait ? "waiting" : "polling");
        LoopHost h(slow_timer);
        h.host.app()->set_wait_for_events(wait);
        std::string got = h.run_loop();
        if (wait) {
            // Paced frames are drawn when the next one is due, not at every pass.
            EXPECT_EQ(h.host.eval("local t = {} for _, s in ipairs(got) do "
                                  "if s ~= 'draw' then t[#t + 1] = s end end "
                                  "return table.concat(t, ';')"),
                      "t1;i1;t2;i2;t3;i3");
            // The first frame took the first paced slot; the stop draws what is due at once.
            EXPECT_EQ(got.substr(got.size() - 10), "t3;draw;i3") << got;
        } else {
            EXPECT_EQ(got, "t1;draw;i1;t2;draw;i2;t3;draw;i3");
        }
    }
}

TEST(MainLoop, PacedAnimationFramesStillRunFromExactlyZeroToExactlyOne) {
    LoopHost h(R"(
        ticks = {}
        w:start_animation_timer(200, function(p) ticks[#ticks + 1] = p end,
            function(r) rec(r) application:stop() end)
    )");
    EXPECT_EQ(h.run_loop(), "finished");
    EXPECT_EQ(h.host.eval("return ticks[1] .. ' ' .. ticks[#ticks]"), "0 1");
    // Unpaced, a 200 ms animation takes a tick on every pass of the loop,
    // thousands of them; paced to 60 Hz it takes about 13.
    int ticks = std::stoi(h.host.eval("return #ticks"));
    EXPECT_LE(ticks, 30);
    EXPECT_GE(ticks, 2);
}
}  // namespace
