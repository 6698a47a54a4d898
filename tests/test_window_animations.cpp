// Animation timers through the window object, driven by update_animations
// with chosen tick counts: progress, skip and cancel in every state,
// callbacks that change the list during the pass, kill_all and close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/Application.h"
#include "tests/support/TestSupport.h"
#include "host/Window.h"
#include "tests/support/WindowTestSupport.h"

using namespace talvik;

namespace {

// Lua helpers: anim(name, duration) starts an animation whose tick and
// completion append "name progress" / "name reason" to `got`, then run
// hook[name](progress) if set.
const char* PRELUDE = R"(
    got, hook, id = {}, {}, {}
    application:create_window_size(100, 100)
    w = application:get_window()
    function anim(name, duration)
        id[name] = w:start_animation_timer(duration,
            function(p)
                got[#got + 1] = name .. ' ' .. p
                if hook[name] then hook[name](p) end
            end,
            function(r) got[#got + 1] = name .. ' ' .. r end)
        return id[name]
    end
)";

// A step is an update at a tick count, or (when code is set) a chunk.
struct Step {
    // Read only when code is null. A Lua step stores 0 here, and run_case does not pass that 0 to
    // update_animations.
    uint32_t now;
    const char* code;
};
// The null code is what marks the step as an update, so at(0) is a real update at tick count 0.
Step at(uint32_t now) { return {now, nullptr}; }
Step lua(const char* code) { return {0, code}; }

// One scenario on a host of its own. The expected text is the whole of `got` joined with ';', so a
// missing, extra or reordered callback fails the case.
struct Case {
    const char* what;
    std::vector<Step> steps;
    const char* expected;
};

// Each case gets a new ScriptHost, so ids, hooks and `got` of one case cannot reach the next. The
// steps share that host and run in order, since later chunks use id.a, hook and w from earlier
// ones.
void run_case(const Case& c) {
    SCOPED_TRACE(c.what);
    ensure_sdl_video();
    ScriptHost host;
    ASSERT_TRUE(host.run(PRELUDE)) << host.error();
    for (const Step& s : c.steps) {
        if (s.code) {
            ASSERT_TRUE(host.run(s.code)) << host.error();
        } else {
            // Fetched from the application at every step, because a chunk can replace the window
            // with create_window_size and leave an older pointer behind.
            ASSERT_TRUE(host.app()->window());
            host.app()->window()->update_animations(s.now);
        }
    }
    // Read while the host is still alive. An animation still running after the last step therefore
    // adds no reason to the text, as in "a 0;a 0.5".
    EXPECT_EQ(host.eval("return table.concat(got, ';')"), c.expected);
}

// Progress is the time since the animation's first update divided by its duration, held at 1. With
// duration 1000 and a first update at 5000, 5250 gives 250 / 1000 = 0.25 and 6000 gives 1. The
// completion follows the tick with 1 in the same pass, so the update at 7000 adds nothing.
TEST(Animations, ProgressAndCompletion) {
    // In the wrap-around case the subtraction has to stay in unsigned 32 bits: 0xFFFFFF80 -
    // 0xFFFFFF00 = 128, which is 0.25 of 512, and 0x100 - 0xFFFFFF00 wraps to 512, which is 1.
    // With two animations at tick 100, a delivers both its last tick and its completion before b
    // gets 100 / 200 = 0.5.
    const Case cases[] = {
        {"ticks report 0, 0.25 and 1, then finished in the same update",
         {lua("anim('a', 1000)"), at(5000), at(5250), at(6000), at(7000)},
         "a 0;a 0.25;a 1;a finished"},
        {"the clock starts at the first update, not at the start call",
         {lua("anim('a', 100)"), at(900), at(950)},
         "a 0;a 0.5"},
        {"duration 0 gives one tick with 1 and finished in the first update",
         {lua("anim('a', 0)"), at(10), at(20)},
         "a 1;a finished"},
        {"progress survives the tick count's wrap-around",
         {lua("anim('a', 512)"), at(0xFFFFFF00u), at(0xFFFFFF80u), at(0x100u)},
         "a 0;a 0.25;a 1;a finished"},
        {"several animations advance in start order",
         {lua("anim('a', 100) anim('b', 200)"), at(0), at(100), at(200)},
         "a 0;b 0;a 1;a finished;b 0.5;b 1;b finished"},
        {"without functions it runs silently and is removed",
         {lua("w:start_animation_timer(10) anim('a', 20)"), at(0), at(30),
          lua("got[#got + 1] = tostring(w:start_animation_timer(1) ~= nil)")},
         "a 0;a 1;a finished;true"},
        {"only a completion function gets only the completion",
         {lua("w:start_animation_timer(5, nil, function(r) got[#got + 1] = r end)"), at(0), at(5)},
         "finished"},
        {"the first id of a window is 0 and can be skipped",
         {lua("first = w:start_animation_timer(50, nil, function(r) got[#got + 1] = r end)"
              "got[#got + 1] = type(first) w:skip_animation_timer(first)"),
          at(0)},
         "userdata;skipped"},
    };
    // An ASSERT inside run_case returns from that function only, so the remaining cases still run
    // after a failed one.
    for (const Case& c : cases)
        run_case(c);
}

// A skip or cancel call only leaves a request; the callbacks run when an update pass next handles
// the entry. A skip then gives a tick with 1 and the reason, even if the animation never had its
// tick with 0. A cancel gives the reason alone.
TEST(Animations, SkipAndCancelInEveryState) {
    // A request made in the animation's own tick is handled before the pass moves on, hence "a 0;a
    // 1;a skipped" from a single update. That hook asks for the skip again during the tick with 1,
    // which must not start another round. The last request counts in both directions: skip then
    // cancel ends as canceled, while cancel then skip in the last row ends as skipped.
    const Case cases[] = {
        {"skip pending: one tick with 1, then skipped",
         {lua("w:skip_animation_timer(anim('a', 100))"), at(0), at(50)},
         "a 1;a skipped"},
        {"cancel pending: no tick at all",
         {lua("w:cancel_animation_timer(anim('a', 100))"), at(0), at(50)},
         "a canceled"},
        {"skip running: takes effect at the next update",
         {lua("anim('a', 100)"), at(0), lua("w:skip_animation_timer(id.a)"), at(10)},
         "a 0;a 1;a skipped"},
        {"cancel running",
         {lua("anim('a', 100)"), at(0), lua("w:cancel_animation_timer(id.a)"), at(10), at(20)},
         "a 0;a canceled"},
        {"skip during its own first tick: same update",
         {lua("anim('a', 100) hook.a = function() w:skip_animation_timer(id.a) end"), at(0)},
         "a 0;a 1;a skipped"},
        {"cancel during its own tick: same update",
         {lua("anim('a', 100) hook.a = function() w:cancel_animation_timer(id.a) end"), at(0)},
         "a 0;a canceled"},
        {"skip during the 1.0 tick has no effect",
         {lua("anim('a', 100) hook.a = function(p) if p == 1 then w:skip_animation_timer(id.a) end end"), at(0),
          at(100)},
         "a 0;a 1;a finished"},
        {"skip or cancel of a done animation does nothing",
         {lua("anim('a', 0)"), at(0), lua("w:skip_animation_timer(id.a) w:cancel_animation_timer(id.a)"), at(1)},
         "a 1;a finished"},
        {"the later request wins: skip then cancel gives canceled",
         {lua("anim('a', 100)"), at(0), lua("w:skip_animation_timer(id.a) w:cancel_animation_timer(id.a)"), at(10)},
         "a 0;a canceled"},
        {"the id of a removed animation is ignored",
         {lua("anim('a', 100) w:cancel_animation_timer(id.a) w:skip_animation_timer(id.a)"), at(0), at(1),
          lua("w:cancel_animation_timer(id.a)"), at(2)},
         "a 1;a skipped"},
    };
    for (const Case& c : cases)
        run_case(c);
}

// The pass has to reach entries appended while it runs and must not hold a reference to an entry
// across a callback, since the list may move when it grows. Nine animations of duration 0 started
// from a's first tick all tick and finish in that same update, after a and in start order.
TEST(Animations, CallbacksChangingTheListDuringThePass) {
    // Whether a request is served at once depends on position. a ticks before b, so a's skip of b
    // is met further on in the pass, while b's skip of a waits for the update at 10, where a gets
    // 1 and skipped and b gets 10 / 100 = 0.1.
    const Case cases[] = {
        {"an animation started from a tick gets its first tick in the same update",
         {lua("anim('a', 100) hook.a = function(p) if p == 0 then anim('b', 0) end end"), at(0)},
         "a 0;b 1;b finished"},
        {"many started from a tick: the list grows and moves during the pass",
         {lua("anim('a', 100) hook.a = function(p) if p == 0 then "
              "for i = 1, 9 do anim('n' .. i, 0) end end end"),
          at(0)},
         "a 0;n1 1;n1 finished;n2 1;n2 finished;n3 1;n3 finished;n4 1;n4 finished;"
         "n5 1;n5 finished;n6 1;n6 finished;n7 1;n7 finished;n8 1;n8 finished;n9 1;n9 finished"},
        {"a skip of a later entry is handled in the same pass",
         {lua("anim('a', 100) anim('b', 100) hook.a = function() w:skip_animation_timer(id.b) end"), at(0)},
         "a 0;b 1;b skipped"},
        {"a skip of an entry already passed waits for the next update",
         {lua("anim('a', 100) anim('b', 100) hook.b = function() w:skip_animation_timer(id.a) end"), at(0), at(10)},
         "a 0;b 0;a 1;a skipped;b 0.1"},
        {"a completion starts the next animation",
         {lua("anim('a', 0) w:start_animation_timer(0, nil, function() anim('b', 10) end)"), at(0), at(10)},
         "a 1;a finished;b 0;b 1;b finished"},
        {"kill_all from a tick cancels everything, the running one included",
         {lua("anim('a', 100) anim('b', 100) hook.a = function() w:kill_all_animations() end"), at(0), at(10)},
         "a 0;a canceled;b canceled"},
    };
    for (const Case& c : cases)
        run_case(c);
}

// Unlike a single cancel, kill_all and closing a window run the completions before they return.
// That is why 'after kill' and 'replaced' come last in the text, and why c, which was started but
// never updated, still gets its canceled.
TEST(Animations, KillAllAndCloseDeliverCanceled) {
    // The last two rows call back into a window that is closing. Starting an animation there has
    // to raise, otherwise a completion that always starts the next one would keep the close from
    // ending. In the loop row the update at 60 passes the duration of 50, so the first run
    // finishes and starts the second, which the close then cancels.
    const Case cases[] = {
        {"kill_all delivers canceled at once, in start order; the next update calls nothing",
         {lua("anim('a', 100) anim('b', 100)"), at(0), lua("w:kill_all_animations() got[#got + 1] = 'after kill'"),
          at(10)},
         "a 0;b 0;a canceled;b canceled;after kill"},
        {"replacing the window cancels its animations",
         {lua("anim('a', 100) anim('b', 0)"), at(0), lua("anim('c', 5)"),
          lua("application:create_window_size(10, 10) got[#got + 1] = 'replaced'")},
         "a 0;b 1;b finished;a canceled;c canceled;replaced"},
        {"a closing window takes no new animation: starting one raises in the completion",
         {lua("w:start_animation_timer(5, nil, function(r) got[#got + 1] = r "
              "local ok, e = pcall(anim, 'late', 5) "
              "got[#got + 1] = ok and 'started' or e:match('Invalid window reference') end)"),
          lua("application:create_window_size(10, 10)")},
         "canceled;Invalid window reference"},
        {"a completion that restarts its animation whatever the reason lets the window close",
         {lua("local w = w function loop(r) if r then got[#got + 1] = r end "
              "w:start_animation_timer(50, nil, loop) end loop()"),
          at(0), at(60), lua("application:create_window_size(10, 10) got[#got + 1] = 'replaced'")},
         "finished;canceled;replaced"},
    };
    for (const Case& c : cases)
        run_case(c);

    // Kept out of the table because it asks the Window itself, which the text in `got` cannot
    // show.
    ensure_sdl_video();
    ScriptHost host;
    ASSERT_TRUE(host.run(PRELUDE)) << host.error();
    // The completion has already run when this chunk returns, but its entry is still in the list,
    // so has_animations alone does not mean that callbacks are outstanding.
    ASSERT_TRUE(host.run("anim('a', 100) w:kill_all_animations()"));
    EXPECT_TRUE(host.app()->window()->has_animations()) << "done entries leave at the next update";
    host.app()->window()->update_animations(0);
    EXPECT_FALSE(host.app()->window()->has_animations());
}

TEST(Animations, ErrorsInCallbacksAreLoggedAndTheAnimationGoesOn) {
    ensure_sdl_video();
    ScriptHost host;
    ASSERT_TRUE(host.run(PRELUDE)) << host.error();
    // Both functions append to `got` before they raise, so the record shows that each call took
    // place even though it failed.
    ASSERT_TRUE(
        host.run("w:start_animation_timer(100, function(p) got[#got + 1] = p error('tick ' .. p) end,"
                 "function(r) got[#got + 1] = r error('done ' .. r) end)"));
    // The pointer can be kept here because neither callback replaces the window during the three
    // updates.
    Window* w = host.app()->window();
    std::string log = capture_log([&] {
        w->update_animations(0);
        w->update_animations(50);
        w->update_animations(100);
    });
    EXPECT_EQ(host.eval("return table.concat(got, ';')"), "0;0.5;1;finished");
    // One line for each tick, at 0, 0.5 and 1: a failing tick neither ends the animation nor
    // silences the later errors.
    EXPECT_EQ(lines_containing(log, "animation tick_cb error: ").size(), 3u) << log;
    EXPECT_EQ(lines_containing(log, "tick 0.5").size(), 1u) << log;
    EXPECT_EQ(lines_containing(log, "animation completion_cb error: ").size(), 1u) << log;
    // The completion raised too, and its entry must leave the list all the same.
    EXPECT_FALSE(w->has_animations());
}

TEST(Animations, ArgumentChecks) {
    ensure_sdl_video();
    ScriptHost host;
    ASSERT_TRUE(host.run(PRELUDE)) << host.error();
    // The message is searched for as part of the error text, so a row needs only the words that
    // identify the check.
    struct Bad {
        const char* code;
        const char* message;
    };
    // The limit is 2^32 - 1 = 4294967295, so 2^32 is the first value refused. 0/0 is NaN, which
    // compares false with every number: a check written as "below 0 or above the limit" would let
    // it through to the integer conversion.
    const Bad bad[] = {
        {"w:skip_animation_timer(0)", "userdata expected, got number"},
        {"w:cancel_animation_timer('x')", "userdata expected, got string"},
        {"w:start_animation_timer('soon')", "number expected"},
        {"w:start_animation_timer(10, 5)", "function expected, got number"},
        {"w:start_animation_timer(10, nil, {})", "function expected, got table"},
        {"w:start_animation_timer(-1)", "duration out of range"},
        {"w:set_timer(-5, print)", "interval out of range"},
        {"w:set_timer(2^32, print)", "interval out of range"},
        {"w:set_timer(0/0, print)", "interval out of range"},
        {"w:start_animation_timer(2^32)", "duration out of range"},
        {"w:start_animation_timer(0/0)", "duration out of range"},
        {"w:set_timer(5)", "function expected, got no value"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.code);
        // All rows share one host, so a refused call must also leave the script state fit for the
        // next row.
        EXPECT_FALSE(host.run(b.code));
        EXPECT_NE(host.error().find(b.message), std::string::npos) << host.error();
    }
    EXPECT_FALSE(host.app()->window()->has_animations()) << "a failed start leaves nothing";
    // The longest interval and duration are those of SDL's 32-bit tick count.
    EXPECT_TRUE(host.run("w:set_timer(2^32 - 1, print) w:kill_timer()")) << host.error();
    EXPECT_TRUE(host.run("w:cancel_animation_timer(w:start_animation_timer(2^32 - 1))")) << host.error();
}

}  // namespace
