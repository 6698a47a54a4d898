// The "Talvik.Window" object and the application's window methods, in
// process over real SDL windows (dummy video driver).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/Application.h"
#include "lua/ApplicationLua.h"
#include "tests/support/TestSupport.h"
#include "host/Window.h"
#include "tests/support/WindowTestSupport.h"

using namespace talvik;

namespace {

// A script host whose script has made a 100 x 100 window as `w` and keeps
// what its handlers saw in the global list `got`.
struct WindowHost {
    ScriptHost host;
    // The video driver must be up before the script asks for a window. EXPECT is used because
    // gtest's ASSERT macros cannot be used in a constructor, so a failed setup is reported but the
    // test body still runs, and would then meet a null window().
    WindowHost() {
        ensure_sdl_video();
        EXPECT_TRUE(
            host.run("got = {} application:create_window_size(100, 100) "
                     "w = application:get_window()"))
            << host.error();
    }
    // Asks the application anew on every call, so it follows replacements made by a script and is
    // null once the window has gone. Take a fresh pointer after any call that may have replaced
    // the window.
    Window* window() const { return host.app()->window(); }
    bool run(const std::string& code) { return host.run(code); }
    std::string eval(const std::string& code) { return host.eval(code); }
    // Entries are joined in the order the handlers appended them, so one string comparison checks
    // order, count and content together. table.concat accepts strings and numbers only, so
    // handlers must convert other values before storing them.
    std::string got() { return host.eval("return table.concat(got, ';')"); }
};

// Walks one application through no window, a failed creation, two successful ones and further
// failures, asking both the script side (get_window) and the C++ side (window()) so that the two
// cannot disagree.
TEST(WindowObject, GetWindowFollowsTheApplicationsWindow) {
    ensure_sdl_video();
    ScriptHost host;
    EXPECT_EQ(host.eval("return application:get_window()"), "nil");
    // The number of results is read through select('#'), because an explicit nil and no result at
    // all could not be told apart by value. A failed creation must return exactly one value.
    std::string count;
    std::string log =
        capture_log([&] { count = host.eval("return select('#', application:create_window_size(100000, 10))"); });
    EXPECT_EQ(count, "1");
    EXPECT_EQ(lines_containing(log, "SDL_CreateWindow failed").size(), 1u) << log;
    EXPECT_EQ(host.eval("return application:get_window()"), "nil");
    EXPECT_EQ(host.app()->window(), nullptr);

    EXPECT_EQ(host.eval("return application:create_window_size(64, 48)"), "nil");
    // rawequal ignores any __eq metamethod, so this shows that repeated calls give the identical
    // object. It is kept in the global `a` for the comparison with the next window's object.
    EXPECT_EQ(host.eval("a = application:get_window() return rawequal(a, application:get_window())"), "true");
    EXPECT_EQ(host.eval("return a:get_width() .. 'x' .. a:get_height()"), "64x48");
    // The `or` folds two checks into one result: if the old object came back the answer would be
    // "true", and only a different object lets the expression go on to the new width, 32.
    EXPECT_EQ(host.eval("application:create_window_size_border(32, 16) b = application:get_window()"
                        " return rawequal(a, b) or b:get_width()"),
              "32");
    // A failed creation still removes the old window.
    host.run("application:create_window_size(100000, 10)");
    EXPECT_EQ(host.eval("return application:get_window()"), "nil");
    EXPECT_EQ(host.app()->window(), nullptr);
    // A size beyond int is too large, not its low 32 bits (64 here).
    capture_log([&] { host.run("application:create_window_size(2^32 + 64, 48)"); });
    EXPECT_EQ(host.app()->window(), nullptr);
}

// Keeps the first window's object as `old` while a second window exists, so each call below has a
// live window it could wrongly fall through to.
TEST(WindowObject, EveryMethodOfAReplacedWindowRaises) {
    WindowHost h;
    ASSERT_TRUE(h.run("old = w application:create_window_size(50, 50)"));
    const char* calls[] = {
        "old:get_width()",
        "old:get_height()",
        "old:is_fullscreen()",
        "old:invalidate()",
        "old:invalidate({left = 1, top = 1, width = 2, height = 2})",
        "old:request_close()",
        "old:start_text_input()",
        "old:stop_text_input()",
        "old:is_text_input_active()",
        "old:set_close_handler(print)",
        "old:set_draw_func(print)",
        "old:set_mouse_move_handler(print)",
        "old:set_mouse_down_handler(print)",
        "old:set_mouse_up_handler(print)",
        "old:set_key_down_handler(print)",
        "old:set_key_up_handler(print)",
        "old:set_text_input_handler(print)",
        "old:set_timer(10, print)",
        "old:kill_timer()",
        "old:start_animation_timer(10)",
        "old:skip_animation_timer(id)",
        "old:cancel_animation_timer(id)",
        "old:kill_all_animations()",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        // `w` still names the old object and is not nil, so `id` receives what
        // start_animation_timer returns on the current window. The skip and cancel calls thus get
        // an id that really was handed out, and the stale window is the reason left for them to
        // fail.
        EXPECT_FALSE(h.run(std::string("id = w ~= nil and application:get_window():"
                                       "start_animation_timer(1) ") +
                           call));
        // Checking the text matters as much as the failure: a misspelt method or a refused
        // argument would also make run() return false.
        EXPECT_NE(h.host.error().find("Invalid window reference"), std::string::npos) << h.host.error();
    }
    // A self of the wrong type is a separate case from a window object whose window is gone, and
    // has its own message.
    EXPECT_FALSE(h.run("w.get_width(application)"));
    EXPECT_NE(h.host.error().find("Talvik.Window expected"), std::string::npos) << h.host.error();
}

// A script may call the finaliser of the current window by hand: the
// object is released, while the window goes on calling its handlers until
// it is replaced.
TEST(WindowObject, AnExplicitGcOnTheCurrentWindowReleasesOnlyTheObject) {
    WindowHost h;
    ASSERT_TRUE(
        h.run("w:set_draw_func(function(cr) got[#got + 1] = 'draw' end)"
              " w:set_key_down_handler(function(name) got[#got + 1] = name end)"))
        << h.host.error();
    // The second call shows that releasing an already released object is harmless, which matters
    // because the collector may finalise the same object later.
    ASSERT_TRUE(h.run("w:__gc() w:__gc()")) << h.host.error();
    EXPECT_FALSE(h.run("w:get_width()"));
    EXPECT_NE(h.host.error().find("object has been released"), std::string::npos) << h.host.error();
    // get_window() hands back the released object instead of making a second one for the same
    // window, hence the same error as through `w`.
    EXPECT_FALSE(h.run("application:get_window():set_timer(10, print)"));
    EXPECT_NE(h.host.error().find("object has been released"), std::string::npos) << h.host.error();
    // From here the window is driven from C++, since the script no longer has a usable object for
    // it. Both handlers set before the release must still run.
    h.window()->invalidate();
    h.window()->redraw();
    dispatch_event(h.window(), key_event(SDL_KEYDOWN, SDL_SCANCODE_A, 0));
    EXPECT_EQ(h.got(), "draw;A");
    // Replaced, the old object is collected and the new window works.
    ASSERT_TRUE(h.run("w = nil application:create_window_size(20, 20) collectgarbage() collectgarbage()"))
        << h.host.error();
    EXPECT_EQ(h.eval("return application:get_window():get_width()"), "20");
}

// A host that closes its state drops the window even when the script has
// released `application` or replaced the global: the window goes and its
// object is detached, so nothing of it outlives the state.
TEST(WindowObject, ClosingTheStateDropsTheWindowAfterTheApplicationIsReleased) {
    // The three variants release the object, drop the global, and do both with a number left in
    // the global's place. In the last one, code that looked the application up by its global name
    // would find a value of the wrong type.
    for (const char* release : {"application:__gc()", "application = nil", "application:__gc() application = 5"}) {
        WindowHost h;
        ASSERT_TRUE(h.run(std::string("w:set_draw_func(print) ") + release)) << h.host.error();
        // The application is passed in explicitly, so the call does not depend on what the script
        // did to its global.
        drop_application_window(h.host.L(), h.host.app());
        EXPECT_EQ(h.window(), nullptr) << release;
        // The script's `w` survives the drop as an object, but it is detached and must raise like
        // the object of a replaced window.
        EXPECT_FALSE(h.run("w:get_width()")) << release;
        EXPECT_NE(h.host.error().find("Invalid window reference"), std::string::npos) << h.host.error();
    }
}

TEST(WindowObject, QueriesAndTextInput) {
    WindowHost h;
    EXPECT_EQ(h.eval("return w:is_fullscreen()"), "false");
    EXPECT_EQ(h.eval("w:start_text_input() return w:is_text_input_active()"), "true");
    EXPECT_EQ(h.eval("w:stop_text_input() return w:is_text_input_active()"), "false");
    // Text input is stopped on the old window first, so finding it active afterwards can only be
    // the result of making the new window.
    EXPECT_EQ(h.eval("w:stop_text_input() application:create_window_fullscreen() "
                     "return application:get_window():is_fullscreen()"),
              "true");
    EXPECT_TRUE(SDL_IsTextInputActive()) << "every new window starts with text input on";
    // Covers the order of closing and opening: the old window goes away with text input on, and if
    // its shutdown came after the new window had switched input on, the new one would be left
    // without it.
    EXPECT_EQ(h.eval("w = application:get_window() w:start_text_input() "
                     "application:create_window_size(10, 10) "
                     "return application:get_window():is_text_input_active()"),
              "true")
        << "closing the old window does not leave the new one without text input";
}

TEST(WindowObject, InvalidateWithARectangleTable) {
    // `rect` is compared only when `dirty` is true; rows that must mark nothing leave it zeroed.
    struct Case {
        const char* arg;
        bool dirty;
        SDL_Rect rect;
    };
    // Position is rounded down and size rounded up, each on its own: left 10.5 gives 10 and width
    // 2.1 gives 3, while left 10.5 with width 2 stays 2 wide although that area ends at 12.5.
    // Numeric strings convert. A missing, non-numeric or NaN field marks nothing, no rectangle
    // means the whole window, and the result is clipped, so -50 with a huge width becomes 0 to
    // 100.
    const Case cases[] = {
        {"{left = 10.5, top = 0.2, width = 2.1, height = 3}", true, {10, 0, 3, 3}},
        {"{left = 10.5, top = 0, width = 2, height = 2}", true, {10, 0, 2, 2}},
        {"{left = '5', top = '6', width = '7', height = '8'}", true, {5, 6, 7, 8}},
        {"{left = 20, top = 20, width = 'wide', height = 5}", false, {}},
        {"{}", false, {}},
        {"nil", true, {0, 0, 100, 100}},
        {"", true, {0, 0, 100, 100}},
        {"{left = -1e300, top = -1e300, width = 1e300, height = 0/0}", false, {}},
        {"{left = -50, top = -5, width = 1e300, height = 1e300}", true, {0, 0, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        WindowHost h;
        ASSERT_TRUE(h.run(std::string("w:invalidate(") + c.arg + ")")) << h.host.error();
        // The rows expecting false also rely on a new window starting with no invalidated area.
        // The ASSERT stops the test before dirty_rect(0) could be asked of an empty list.
        ASSERT_EQ(h.window()->needs_redraw(), c.dirty);
        if (!c.dirty)
            continue;
        ASSERT_EQ(h.window()->num_dirty_rects(), 1u);
        const SDL_Rect& r = h.window()->dirty_rect(0);
        EXPECT_EQ(r.x, c.rect.x);
        EXPECT_EQ(r.y, c.rect.y);
        EXPECT_EQ(r.w, c.rect.w);
        EXPECT_EQ(r.h, c.rect.h);
    }
    WindowHost h;
    // An argument that is not a table raises, unlike a table with unusable fields, which is
    // quietly ignored.
    EXPECT_FALSE(h.run("w:invalidate(5)"));
    EXPECT_NE(h.host.error().find("table expected"), std::string::npos) << h.host.error();
}

// The rectangle's fields are read through its metamethods, which may
// replace or release the window: the call then raises as for a replaced or
// released window, and no window is marked.
TEST(WindowObject, AnInvalidateWhoseRectangleReplacesTheWindowRaises) {
    const struct {
        const char* change;
        const char* error;
    } cases[] = {
        {"application:create_window_size(60, 40)", "Invalid window reference"},
        {"w:__gc()", "object has been released"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        WindowHost h;
        // The table is empty, so every field read goes through __index and yields 10, a valid 10
        // by 10 rectangle. Reading `height` also runs the change, which therefore happens in the
        // middle of the invalidate call, after its window argument was given.
        std::string rect = std::string("setmetatable({}, {__index = function(t, k) if k == 'height' then ") + c.change +
                           " end return 10 end})";
        EXPECT_FALSE(h.run("w:invalidate(" + rect + ")"));
        EXPECT_NE(h.host.error().find(c.error), std::string::npos) << h.host.error();
        // window() is the new window in the first case and the unchanged one in the second;
        // neither may have picked up the rectangle.
        EXPECT_FALSE(h.window()->needs_redraw());
    }
}

TEST(WindowObject, HandlersAreReplacedNotRemoved) {
    WindowHost h;
    // Setting a handler twice must leave only the second. The refused calls that follow, with nil
    // and with no argument, must not disturb it, which is why the event is sent last and is
    // expected exactly once.
    ASSERT_TRUE(
        h.run("w:set_key_down_handler(function(n) got[#got + 1] = 'first ' .. n end)"
              "w:set_key_down_handler(function(n) got[#got + 1] = 'second ' .. n end)"));
    EXPECT_FALSE(h.run("w:set_key_down_handler(nil)"));
    EXPECT_NE(h.host.error().find("function expected, got nil"), std::string::npos) << h.host.error();
    EXPECT_FALSE(h.run("w:set_draw_func()"));
    dispatch_event(h.window(), key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE, 0));
    EXPECT_EQ(h.got(), "second Escape");
}

TEST(WindowObject, TrampolinesPassTheirArguments) {
    WindowHost h;
    // The recorder stores the type beside each value, so that the number 3 and the string '3'
    // differ, and counts arguments with select('#'), so that a surplus or trailing nil would show
    // up as well.
    ASSERT_TRUE(h.run(R"(
        local function rec(tag) return function(...)
            local parts = {tag}
            for i = 1, select('#', ...) do
                local v = select(i, ...)
                parts[#parts + 1] = type(v) .. ':' .. tostring(v)
            end
            got[#got + 1] = table.concat(parts, ' ')
        end end
        w:set_close_handler(rec('close'))
        w:set_mouse_move_handler(rec('move'))
        w:set_mouse_down_handler(rec('down'))
        w:set_mouse_up_handler(rec('up'))
        w:set_key_down_handler(rec('kdown'))
        w:set_key_up_handler(rec('kup'))
        w:set_text_input_handler(rec('text'))
    )")) << h.host.error();
    Window* w = h.window();
    dispatch_event(w, mouse_motion_event(3, -4));
    dispatch_event(w, mouse_button_event(SDL_MOUSEBUTTONDOWN, 5, 6, 1));
    dispatch_event(w, mouse_button_event(SDL_MOUSEBUTTONUP, 7, 8, 3));
    // The booleans after the key name are shift, ctrl and alt, with left and right modifiers
    // treated alike: left shift with right alt gives true, false, true. Key down has a fourth one
    // for key repeat, false here; key up has three.
    dispatch_event(w, key_event(SDL_KEYDOWN, SDL_SCANCODE_A, KMOD_LSHIFT | KMOD_RALT));
    dispatch_event(w, key_event(SDL_KEYUP, SDL_SCANCODE_RETURN, KMOD_LCTRL));
    dispatch_event(w, text_event("\xC3\xA4"));
    w->handle_close();
    EXPECT_EQ(h.got(),
              "move number:3 number:-4;down number:5 number:6 number:1;"
              "up number:7 number:8 number:3;"
              "kdown string:A boolean:true boolean:false boolean:true boolean:false;"
              "kup string:Return boolean:false boolean:true boolean:false;"
              "text string:\xC3\xA4;close");
}

// The handlers, the animation callbacks and the idle callback are registered from a coroutine that
// is then dead and collected. If any of them remembered that coroutine's state to be called on,
// the later calls would use freed memory. In the second half co(1) yields 2, and co(10) cancels
// the animation and returns 1 + 10 = 11.
TEST(WindowObject, AHandlerFromAFinishedCoroutineRunsOnTheMainState) {
    WindowHost h;
    ASSERT_TRUE(h.run(R"(
        local co = coroutine.create(function()
            w:set_key_down_handler(function(name)
                local _, is_main = coroutine.running()
                got[#got + 1] = name .. ' main=' .. tostring(is_main)
            end)
            w:start_animation_timer(0, function(p) got[#got + 1] = 'tick ' .. p end,
                                       function(r) got[#got + 1] = r end)
            application:invoke_idle(function() got[#got + 1] = 'idle' end)
        end)
        assert(coroutine.resume(co))
        assert(coroutine.status(co) == 'dead')
        co = nil
        collectgarbage()
    )")) << h.host.error();
    dispatch_event(h.window(), key_event(SDL_KEYDOWN, SDL_SCANCODE_SPACE, 0));
    // The animation has a duration of 0, so a single update delivers both its final tick, 1, and
    // its completion.
    h.window()->update_animations(10);
    h.host.app()->run_idle_callbacks();
    EXPECT_EQ(h.got(), "Space main=true;tick 1;finished;idle");
    // A completion delivered while a coroutine runs goes to the main state
    // underneath it; the coroutine carries on undisturbed.
    EXPECT_EQ(h.eval(R"(
        got = {}
        w:start_animation_timer(100, nil, function(r)
            local _, is_main = coroutine.running()
            got[#got + 1] = r .. ' main=' .. tostring(is_main)
        end)
        local co = coroutine.wrap(function(a)
            local b = coroutine.yield(a + 1)
            w:kill_all_animations()
            return a + b
        end)
        local first = co(1)
        return first .. ' ' .. co(10) .. ' ' .. table.concat(got, ';'))"),
              "2 11 canceled main=true");
}

TEST(WindowObject, HandlerErrorsAreLoggedAndTheHandlerStays) {
    WindowHost h;
    // The handler records its argument before raising, so `got` proves that it ran again after the
    // first error. The x in the message makes the two errors differ, because an identical error
    // would be counted as a repeat and not logged in full.
    ASSERT_TRUE(h.run("w:set_mouse_down_handler(function(x) got[#got + 1] = x error('boom ' .. x) end)"));
    std::string log = capture_log([&] {
        dispatch_event(h.window(), mouse_button_event(SDL_MOUSEBUTTONDOWN, 1, 2, 1));
        dispatch_event(h.window(), mouse_button_event(SDL_MOUSEBUTTONDOWN, 9, 2, 1));
    });
    EXPECT_EQ(lines_containing(log, "window_mouse_down_callback error: ").size(), 2u) << log;
    EXPECT_EQ(lines_containing(log, "boom 9").size(), 1u) << log;
    EXPECT_EQ(h.got(), "1;9");
}

TEST(WindowObject, EachTrampolineLogsItsOwnErrorMessage) {
    struct Case {
        const char* setter;
        // A plain function pointer is enough because the lambdas below capture nothing. Each one
        // triggers exactly one handler on the window it is given.
        void (*fire)(Window*);
        const char* message;
    };
    const Case cases[] =
        {
            {"set_close_handler", [](Window* w) { w->handle_close(); }, "window_close_callback error: "},
            {"set_draw_func",
             [](Window* w) {
        // The window has to be marked first; redraw() paints what was invalidated.
        w->invalidate();
        w->redraw();
             },
             "window_draw_callback error: "},
            {"set_mouse_move_handler", [](Window* w) { dispatch_event(w, mouse_motion_event(1, 2)); },
             "window_mouse_move_callback error: "},
            {"set_mouse_down_handler",
             [](Window* w) { dispatch_event(w, mouse_button_event(SDL_MOUSEBUTTONDOWN, 1, 2, 1)); },
             "window_mouse_down_callback error: "},
            {"set_mouse_up_handler",
             [](Window* w) { dispatch_event(w, mouse_button_event(SDL_MOUSEBUTTONUP, 1, 2, 1)); },
             "window_mouse_up_callback error: "},
            {"set_key_down_handler", [](Window* w) { dispatch_event(w, key_event(SDL_KEYDOWN, SDL_SCANCODE_A, 0)); },
             "window_key_down_callback error: "},
            {"set_key_up_handler", [](Window* w) { dispatch_event(w, key_event(SDL_KEYUP, SDL_SCANCODE_A, 0)); },
             "window_key_up_callback error: "},
            {"set_text_input_handler", [](Window* w) { dispatch_event(w, text_event("a")); },
             "window_text_input_callback error: "},
            {"set_timer",
             [](Window* w) {
        SDL_Event e;
        // Inside a lambda this ASSERT leaves only the lambda, not the test. The handler then does
        // not run, and the check for exactly one log line below fails too.
        ASSERT_TRUE(take_timer_event(*w, &e));
        w->handle_timer(e);
             },
             "window_timer_callback error: "},
               };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setter);
        WindowHost h;
        // set_timer is the one setter in the table that takes an interval before the function, so
        // its call needs an extra leading argument.
        std::string interval = std::string(c.setter) == "set_timer" ? "1, " : "";
        ASSERT_TRUE(h.run(std::string("w:") + c.setter + "(" + interval + "function() error('raised by " + c.setter +
                          "') end)"))
            << h.host.error();
        std::string log = capture_log([&] { c.fire(h.window()); });
        std::vector<std::string> lines = lines_containing(log, c.message);
        // An ASSERT, because lines[0] is read next. Finding the setter's name in that line ties
        // the message to the handler that raised, not merely to the right prefix.
        ASSERT_EQ(lines.size(), 1u) << log;
        EXPECT_NE(lines[0].find(std::string("raised by ") + c.setter), std::string::npos) << log;
        EXPECT_NE(lines[0].find("[ERR]"), std::string::npos) << log;
    }
}

TEST(WindowDraw, TheDrawHandlerSeesTheClipAndTheClearedArea) {
    WindowHost h;
    ASSERT_TRUE(h.run(R"(
        w:set_draw_func(function(cr)
            got[#got + 1] = table.concat({cr:clip_extents()}, ',')
            cr:set_source_rgb(0, 1, 0)
            cr:rectangle(0, 0, 30, 30)
            cr:fill()
        end)
        w:invalidate({left = 10, top = 10, width = 40, height = 40})
    )")) << h.host.error();
    // The area around the rectangle was never drawn: it must be black after
    // the clear, not whatever the buffer held.
    SDL_Surface* s = h.window()->back_buffer();
    // White is neither the clear colour nor the colour drawn, so every pixel shows afterwards
    // whether it was left alone, cleared or painted.
    SDL_FillRect(s, nullptr, 0xFFFFFF);
    h.window()->redraw();
    // The clip is given as two corners, not as a size: 10 + 40 makes the far corner 50,50.
    EXPECT_EQ(h.got(), "10,10,50,50");
    // The four pixels cover the combinations of the clip (10 to 50) and the green rectangle (0 to
    // 30). 20,20 is in both and turns green; 40,40 is only in the clip and is cleared to black;
    // 5,5 is only in the green rectangle and 60,60 in neither, so both stay white.
    EXPECT_EQ(back_buffer_pixel(*h.window(), 20, 20), 0x00FF00u);
    EXPECT_EQ(back_buffer_pixel(*h.window(), 40, 40), 0x000000u);
    EXPECT_EQ(back_buffer_pixel(*h.window(), 5, 5), 0xFFFFFFu);
    EXPECT_EQ(back_buffer_pixel(*h.window(), 60, 60), 0xFFFFFFu);
}

TEST(WindowDraw, ADrawHandlerThatRaisesStillPresentsItsFrame) {
    WindowHost h;
    ASSERT_TRUE(h.run(R"(
        w:set_draw_func(function(cr)
            got[#got + 1] = 'draw'
            cr:set_source_rgb(1, 0, 0)
            cr:rectangle(0, 0, 10, 10)
            cr:fill()
            error('draw failed')
        end)
        w:invalidate()
    )")) << h.host.error();
    // Filled with white so that black at 50,50 later proves the area was cleared and shown, even
    // though the handler failed.
    SDL_FillRect(h.window()->back_buffer(), nullptr, 0xFFFFFF);
    std::string log = capture_log([&] {
        h.window()->redraw();
        h.window()->invalidate();
        h.window()->redraw();
        // Writes out the pending repeat count. It has to happen inside the capture, or the
        // "repeated 1 more time" line would not be in `log`.
        flush_script_error_repeats();
    });
    // The same error again is counted, not logged again in full.
    EXPECT_EQ(lines_containing(log, "window_draw_callback error: ").size(), 1u) << log;
    EXPECT_EQ(lines_containing(log, "window_draw_callback error repeated 1 more time: ").size(), 1u) << log;
    EXPECT_EQ(h.got(), "draw;draw");
    // The invalidated area is used up even when the handler raises; otherwise a broken handler
    // would keep the window due for redrawing for ever.
    EXPECT_FALSE(h.window()->needs_redraw());
    uint32_t shown[2] = {};
    SDL_Rect red = {5, 5, 1, 1}, black = {50, 50, 1, 1};
    // Reads from the renderer and not from the back buffer, so it checks that the frame got past
    // the drawing stage. The last argument is the row pitch: one pixel of 4 bytes.
    ASSERT_EQ(SDL_RenderReadPixels(h.window()->sdl_renderer(), &red, SDL_PIXELFORMAT_ARGB8888, &shown[0], 4), 0);
    ASSERT_EQ(SDL_RenderReadPixels(h.window()->sdl_renderer(), &black, SDL_PIXELFORMAT_ARGB8888, &shown[1], 4), 0);
    // The mask removes the alpha byte, leaving only red, green and blue to compare.
    EXPECT_EQ(shown[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown[1] & 0xFFFFFF, 0x000000u);
}

// Rectangles invalidated by the draw handler grow and merge the list while
// the paint still uploads the rectangles it drew: it keeps its own, and
// the new ones are dropped.
TEST(WindowDraw, InvalidatingFromTheDrawHandlerLeavesThePaintItsRectangles) {
    WindowHost h;
    // The handler adds 100 separate 3 by 3 rectangles on a 7 pixel grid, the last at 63,63, to
    // make the list grow, then one of 80 by 80 that covers them all, to make it merge. Meanwhile
    // the paint is still working on its single rectangle from 20 to 30.
    ASSERT_TRUE(h.run(R"(
        w:set_draw_func(function(cr)
            got[#got + 1] = 'draw'
            cr:set_source_rgb(0, 1, 0)
            cr:paint()
            for i = 0, 99 do w:invalidate({left = (i % 10) * 7, top = math.floor(i / 10) * 7, width = 3, height = 3}) end
            w:invalidate({left = 0, top = 0, width = 80, height = 80})
        end)
        w:invalidate({left = 20, top = 20, width = 10, height = 10})
    )")) << h.host.error();
    h.window()->redraw();
    EXPECT_EQ(h.got(), "draw");
    EXPECT_FALSE(h.window()->needs_redraw());
    uint32_t shown[2] = {};
    // 25,25 lies in the rectangle being painted and must be green. 5,5 lies only in the 80 by 80
    // one added during the paint, so it must not have been drawn or uploaded.
    SDL_Rect drawn = {25, 25, 1, 1}, outside = {5, 5, 1, 1};
    ASSERT_EQ(SDL_RenderReadPixels(h.window()->sdl_renderer(), &drawn, SDL_PIXELFORMAT_ARGB8888, &shown[0], 4), 0);
    ASSERT_EQ(SDL_RenderReadPixels(h.window()->sdl_renderer(), &outside, SDL_PIXELFORMAT_ARGB8888, &shown[1], 4), 0);
    EXPECT_EQ(shown[0] & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(shown[1] & 0xFFFFFF, 0x000000u);
}

// The state's allocator, refusing every new or larger block while armed.
struct FailingAllocator {
    // The allocator that was in place before, with its own data pointer. Calls are forwarded to
    // it, and the destructor puts it back.
    lua_Alloc real;
    void* real_data;
    bool armed;

    // Follows Lua's allocator contract: a new size of 0 frees the block, and a null return reports
    // failure. Frees and shrinks are passed on even while armed, so the state can still release
    // memory while it handles the error.
    static void* allocate(void* data, void* block, size_t old_size, size_t new_size) {
        FailingAllocator* self = static_cast<FailingAllocator*>(data);
        // A block's old size is its type tag when it is new.
        bool grows = new_size > 0 && (!block || new_size > old_size);
        if (self->armed && grows)
            return nullptr;
        return self->real(self->real_data, block, old_size, new_size);
    }
    explicit FailingAllocator(lua_State* L) : armed(false), m_L(L) {
        // The real allocator must be fetched before the wrapper is installed, as the wrapper
        // forwards to it. Lua keeps `this` as the data pointer, so the object must stay at one
        // address while it is installed.
        real = lua_getallocf(L, &real_data);
        lua_setallocf(L, allocate, this);
    }
    // Must run before the state is closed, as closing frees blocks through the installed
    // allocator. In the test below this holds because the allocator is declared after the host and
    // so destroyed first. Blocks obtained meanwhile came from the real allocator, so it can free
    // them.
    ~FailingAllocator() { lua_setallocf(m_L, real, real_data); }

private:
    lua_State* m_L;
};

TEST(WindowDraw, NoMemoryForTheContextObjectIsAHandlerError) {
    WindowHost h;
    ASSERT_TRUE(h.run("w:set_draw_func(function(cr) got[#got + 1] = 'draw' end) w:invalidate()"));
    FailingAllocator allocator(h.host.L());
    // Armed only around the redraw. The checks afterwards run Lua code again and need memory
    // themselves.
    allocator.armed = true;
    std::string log = capture_log([&] { h.window()->redraw(); });
    allocator.armed = false;
    EXPECT_EQ(lines_containing(log, "window_draw_callback error: not enough memory").size(), 1u) << log;
    // The paint was closed: the window is free and draws again.
    EXPECT_FALSE(h.window()->busy());
    h.window()->invalidate();
    h.window()->redraw();
    // A single entry: in the first redraw the failure came before the handler's body, and only the
    // second redraw reached it.
    EXPECT_EQ(h.got(), "draw");
}

TEST(WindowDraw, AKeptContextOutlivesItsWindowHarmlessly) {
    WindowHost h;
    ASSERT_TRUE(h.run("w:set_draw_func(function(cr) kept = cr end) w:invalidate()"));
    h.window()->redraw();
    ASSERT_TRUE(h.run("application:create_window_size(20, 20)"));
    // The old back buffer is gone: drawing through the kept context must not
    // reach it.
    EXPECT_TRUE(h.run("kept:set_source_rgb(1, 1, 1) kept:paint()")) << h.host.error();
}

// The paint target a script keeps past its paint is finished: its pixels
// (the back buffer of a window that may be gone) cannot be read.
TEST(WindowDraw, AKeptPaintTargetHasNoPixelsAfterThePaint) {
    WindowHost h;
    ASSERT_TRUE(
        h.run("w:set_draw_func(function(cr) target = cr:get_target()"
              " got[#got + 1] = #target:get_data() end) w:invalidate()"));
    h.window()->redraw();
    // Inside the handler the pixels are readable: 100 rows of 100 pixels at 4 bytes each, 40000
    // bytes with no padding between rows.
    EXPECT_EQ(h.got(), std::to_string(100 * 100 * 4));
    ASSERT_TRUE(h.run("application:create_window_size(20, 20)"));
    EXPECT_FALSE(h.run("target:get_data()"));
    EXPECT_NE(h.host.error().find("surface has been finished"), std::string::npos) << h.host.error();
    // Functions of the application that take a picture must refuse the finished surface too, not
    // just the surface's own methods.
    EXPECT_FALSE(h.run("application:resample_picture(target, 10, 10)"));
}

// Either way the window is replaced while one of its own member functions is still on the call
// stack, so the old window must not be destroyed under that call.
TEST(WindowReplace, FromInsideItsOwnDrawHandlerOrAnimationTick) {
    const char* scripts[] = {
        "w:set_draw_func(function() application:create_window_size(40, 40) got[#got+1] = 'replaced' end) "
        "w:invalidate()",
        "w:start_animation_timer(100, function() application:create_window_size(40, 40) end, "
        "function(r) got[#got+1] = r end) w:start_animation_timer(5, nil, "
        "function(r) got[#got+1] = 'second ' .. r end)",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        WindowHost h;
        ASSERT_TRUE(h.run(script)) << h.host.error();
        // Both calls are made for both scripts, and window() is asked again for the second. With
        // the draw script the update has nothing to run; with the animation script the window is
        // already replaced by the time redraw() is called.
        h.window()->update_animations(1);
        h.window()->redraw();
        EXPECT_EQ(h.eval("return application:get_window():get_width()"), "40");
        EXPECT_FALSE(h.run("w:get_width()"));
        std::string got = h.got();
        // "replaced" belongs to the draw script. In the other, both running animations are
        // reported as canceled, in the order they were started, although only the first one's tick
        // caused the replacement.
        EXPECT_TRUE(got == "replaced" || got == "canceled;second canceled") << got;
    }
}

TEST(WindowReplace, ACompletionThatMakesAWindowWhileTheOldOneCloses) {
    WindowHost h;
    // Asking for the 40 pixel window closes the first one, which cancels its animation, and that
    // completion makes a 30 pixel window before the outer call is done. The nested window is the
    // one that stays, so the width below is 30.
    ASSERT_TRUE(
        h.run("w:start_animation_timer(100, nil, function(r) got[#got+1] = r "
              "application:create_window_size(30, 30) end)"
              "application:create_window_size(40, 40)"))
        << h.host.error();
    EXPECT_EQ(h.got(), "canceled");
    EXPECT_EQ(h.eval("return application:get_window():get_width()"), "30");
    // Queued before run(), which otherwise would have no reason to return.
    push_quit();
    h.host.app()->run();  // the default close handler of the last window ends it
}

TEST(ApplicationScreen, PlatformScreenDpiAndClipboard) {
    ensure_sdl_video();
    ScriptHost host;
    SDL_DisplayMode mode;
    ASSERT_EQ(SDL_GetCurrentDisplayMode(0, &mode), 0);
    EXPECT_EQ(host.eval("return application:get_platform_name()"), TALVIK_PLATFORM_NAME);
    EXPECT_EQ(host.eval("local w, h = application:get_screen_size() return w .. 'x' .. h"),
              std::to_string(mode.w) + "x" + std::to_string(mode.h));
    // The display may report no density, in which case the scale is expected to be 1. Otherwise 96
    // dots per inch counts as 1, so 144 would give 1.5. The test for a value above 0 keeps a
    // reported zero from becoming a scale of 0.
    float hdpi = 0;
    double expected = SDL_GetDisplayDPI(0, nullptr, &hdpi, nullptr) == 0 && hdpi > 0 ? hdpi / 96.0 : 1.0;
    EXPECT_DOUBLE_EQ(std::stod(host.eval("return application:get_dpi_scale()")), expected);
    EXPECT_EQ(host.eval("application:set_clipboard_text('copied \xC3\xA4') "
                        "return tostring(application:has_clipboard_text()) .. ' ' .. "
                        "application:get_clipboard_text()"),
              "true copied \xC3\xA4");
    // Leaving out the text raises; it is not taken as a request to empty the clipboard.
    EXPECT_FALSE(host.run("application:set_clipboard_text()"));
}

TEST(WindowObject, NewHandlersWheelFocusKeyRepeatAndExtraButtons) {
    WindowHost h;
    ASSERT_TRUE(h.run(R"(
        local function rec(tag) return function(...)
            local parts = {tag}
            for i = 1, select('#', ...) do parts[#parts + 1] = tostring((select(i, ...))) end
            got[#got + 1] = table.concat(parts, ' ')
        end end
        w:set_mouse_wheel_handler(rec('wheel'))
        w:set_focus_handler(rec('focus'))
        w:set_key_down_handler(rec('kdown'))
        w:set_mouse_down_handler(rec('down'))
    )")) << h.host.error();
    Window* w = h.window();
    dispatch_event(w, mouse_wheel_event(0, 2, 10, 20));
    // The last argument marks the wheel direction as flipped, which negates both axes: -1 and 3
    // arrive as 1 and -3. The pointer position 5,6 is passed on unchanged.
    dispatch_event(w, mouse_wheel_event(-1, 3, 5, 6, true));
    for (uint8_t change :
         {SDL_WINDOWEVENT_ENTER, SDL_WINDOWEVENT_LEAVE, SDL_WINDOWEVENT_FOCUS_GAINED, SDL_WINDOWEVENT_FOCUS_LOST})
        dispatch_event(w, window_change_event(*w, change));
    dispatch_event(w, key_event(SDL_KEYDOWN, SDL_SCANCODE_B, 0));
    // The same key once more, now as an automatic repeat: only the fourth boolean changes to true.
    dispatch_event(w, key_event(SDL_KEYDOWN, SDL_SCANCODE_B, 0, true));
    // The extra buttons are renumbered for scripts: SDL's 4 and 5 arrive as 8 and 9, while left
    // (1) and right (3) keep their numbers.
    for (int button : {1, 3, SDL_BUTTON_X1, SDL_BUTTON_X2})
        dispatch_event(w, mouse_button_event(SDL_MOUSEBUTTONDOWN, 1, 1, button));
    EXPECT_EQ(h.got(),
              "wheel 0 2 10 20;wheel 1 -3 5 6;focus enter;focus leave;focus focus;focus blur;"
              "kdown B false false false false;kdown B false false false true;"
              "down 1 1 1;down 1 1 3;down 1 1 8;down 1 1 9");
    EXPECT_FALSE(h.run("w:set_mouse_wheel_handler(nil)"));
    EXPECT_FALSE(h.run("w:set_focus_handler(5)"));
}

// One event fired in protected mode right after an allocation, so that the
// collector's next step (and a finalizer it runs) is due at the first check
// the trampoline meets. An error caught here, not by the handler's own
// protected call, escaped from the pushes of the handler's arguments.
struct FireAfterAllocation {
    WindowHost* host;
    void (*fire)(WindowHost&);
    // True only while `fire` is running. An error that leaves body() skips the line that resets
    // it, so run() can tell an escape from the event apart from an error raised by the allocation
    // before it.
    bool firing;
    int escaped;

    // Pushes a string of about 4 KB to run up the collector's debt, then fires. The last 16 bytes
    // hold a counter, so each string's contents are new.
    static int body(lua_State* L) {
        FireAfterAllocation* self = static_cast<FireAfterAllocation*>(lua_touserdata(L, 1));
        static char block[4096];
        static unsigned n = 0;
        memset(block, 'a' + n % 26, sizeof block - 16);
        snprintf(block + sizeof block - 16, 16, "%u", n++);
        lua_pushstring(L, block);
        lua_pop(L, 1);
        // Set only after the allocation, since that push may itself run a finalizer that raises,
        // and such an error says nothing about the trampolines.
        self->firing = true;
        self->fire(*self->host);
        self->firing = false;
        return 0;
    }

    void run() {
        lua_State* L = host->host.L();
        lua_pushcfunction(L, body);
        lua_pushlightuserdata(L, this);
        // Errors are expected here and are not failures in themselves; only those raised during
        // the event are counted. The message is popped so that a thousand calls per case do not
        // pile up on the Lua stack.
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
            if (firing)
                escaped++;
            firing = false;
            lua_pop(L, 1);
        }
    }
};

// A collection step may run a finalizer that raises while a handler's
// arguments are pushed: that is the handler's error, never a panic.
TEST(WindowObject, AFinalizerThatRaisesWhileArgumentsArePushedIsTheHandlersError) {
    WindowHost h;
    // A pause of 0 starts a new collection as soon as the last one ends, and the large step
    // multiplier makes each step do more work, so finalizers run often. The window handlers are
    // empty, so errors logged for them come from the finalizers.
    ASSERT_TRUE(h.run(R"(
        raising = {__gc = function() error('finalizer raised') end}
        function garbage() for i = 1, 50 do setmetatable({}, raising) end end
        w:set_key_down_handler(function() end)
        w:set_text_input_handler(function() end)
        w:set_draw_func(function() end)
        collectgarbage('setpause', 0)
        collectgarbage('setstepmul', 1000)
    )")) << h.host.error();
    struct Case {
        const char* what;
        void (*fire)(WindowHost&);
        const char* message;
    };
    const Case cases[] =
        {
            {"key name", [](WindowHost& h) { dispatch_event(h.window(), key_event(SDL_KEYDOWN, SDL_SCANCODE_A, 0)); },
             "window_key_down_callback error: "},
            {"text", [](WindowHost& h) { dispatch_event(h.window(), text_event("typed")); },
             "window_text_input_callback error: "},
            {"context",
             [](WindowHost& h) {
        h.window()->invalidate();
        h.window()->redraw();
             },
             "window_draw_callback error: "},
            {"completion reason",
             [](WindowHost& h) {
        // A completion is delivered only once, so every round needs a new animation. Its duration
        // of 0 lets the update on the next line finish it.
        h.run("w:start_animation_timer(0, nil, function() end)");
        h.window()->update_animations(0);
             },
             "animation completion_cb error: "},
               };
    // Added up over all cases. When the collector runs a finalizer is not exact enough to demand a
    // hit from each case on its own.
    size_t in_handlers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FireAfterAllocation fire = {&h, c.fire, false, 0};
        std::string log = capture_log([&] {
            for (int i = 0; i < 50; i++) {
                h.run("garbage()");  // a finalizer may raise here too
                for (int j = 0; j < 20; j++)
                    fire.run();
            }
        });
        EXPECT_EQ(fire.escaped, 0);
        for (const std::string& line : lines_containing(log, c.message))
            in_handlers += line.find("finalizer raised") != std::string::npos;
    }
    // Without this the test could pass with no finalizer ever having raised at the moment it is
    // meant to cover.
    EXPECT_GE(in_handlers, 1u) << "the finalizers ran inside the handlers' protected calls";
    h.run("collectgarbage('setpause', 200) collectgarbage('setstepmul', 200)");
}

TEST(WindowObject, AnErrorValueThatIsNotAStringIsLoggedAsTostringShowsIt) {
    WindowHost h;
    // Four kinds of error value, picked by key: a number, a table whose __tostring works, one
    // whose __tostring raises in turn, and nil for any other key, which is D below. The third must
    // end in a fixed text, not in a second error.
    ASSERT_TRUE(h.run(R"(
        w:set_key_down_handler(function(name)
            if name == 'A' then error(42, 0) end
            if name == 'B' then error(setmetatable({}, {__tostring = function() return 'shown' end})) end
            if name == 'C' then error(setmetatable({}, {__tostring = function() error('again') end})) end
            error(nil)
        end)
    )")) << h.host.error();
    std::string log = capture_log([&] {
        for (SDL_Scancode key : {SDL_SCANCODE_A, SDL_SCANCODE_B, SDL_SCANCODE_C, SDL_SCANCODE_D})
            dispatch_event(h.window(), key_event(SDL_KEYDOWN, key, 0));
    });
    // The four messages differ from each other, so none is folded into a repeat count and each
    // must appear exactly once.
    for (const char* line :
         {"window_key_down_callback error: 42", "window_key_down_callback error: shown",
          "window_key_down_callback error: (error object is not a string)", "window_key_down_callback error: nil"})
        EXPECT_EQ(lines_containing(log, line).size(), 1u) << line << "\n" << log;
}

// A completion delivered while a window is replaced makes another window:
// the object the script got for it must stay that window's only object, the
// one whose handlers run, also after a full collection.
TEST(WindowObject, ANestedReplacementKeepsOneObjectPerWindow) {
    WindowHost h;
    // The outer request for 60 by 60 closes the first window, whose canceled animation makes the
    // 50 by 50 one. `same` is taken before `inner` is cleared; after that the script holds no
    // reference of its own, so the handlers survive the collections only if the window's object is
    // kept alive elsewhere.
    ASSERT_TRUE(h.run(R"(
        w:start_animation_timer(1000, nil, function(r)
            application:create_window_size(50, 50)
            inner = application:get_window()
            inner:set_draw_func(function() got[#got + 1] = 'inner draw' end)
            inner:set_close_handler(function() got[#got + 1] = 'inner close' end)
        end)
        application:create_window_size(60, 60)
        same = rawequal(application:get_window(), inner)
        inner = nil
        collectgarbage() collectgarbage()
        application:get_window():invalidate()
    )")) << h.host.error();
    EXPECT_EQ(h.eval("return same"), "true");
    ASSERT_TRUE(h.window());
    // The nested window wins: 50, not the 60 that the outer call asked for.
    EXPECT_EQ(h.window()->width(), 50);
    h.window()->redraw();
    h.window()->handle_close();
    EXPECT_EQ(h.got(), "inner draw;inner close");
}

// The usual screen: a draw handler that holds its window object. Once the
// screen is replaced, nothing may keep the handler and what it holds alive.
TEST(WindowObject, AReplacedScreenAndWhatItsHandlersHoldAreCollected) {
    WindowHost h;
    // Each handler refers to the window object it is set on, so a reference to the handlers from
    // outside that cycle would keep a whole screen alive. The second collection catches what was
    // still held by objects awaiting their finalizers in the first. Of 20 pictures 19 are
    // collected, because the last screen is still the current window.
    EXPECT_EQ(h.eval(R"(
        collected = 0
        local counted = {__gc = function() collected = collected + 1 end}
        for i = 1, 20 do
            application:create_window_size(10, 10)
            local w = application:get_window()
            local picture = setmetatable({}, counted)
            w:set_draw_func(function(cr) local _ = picture w:invalidate() end)
            w:set_key_down_handler(function() w:invalidate() end)
            w:start_animation_timer(1000, function() local _ = picture end)
        end
        collectgarbage() collectgarbage()
        return collected)"),
              "19");
}

}  // namespace
