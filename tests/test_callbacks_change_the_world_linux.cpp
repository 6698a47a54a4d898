// A callback changes the world: every host operation that calls a script,
// against everything a script can do there to what the host is using. Each
// case is a contest run by talvik-dev replay (the runtime's loop and host on
// SDL's dummy driver, on a virtual clock, so no case depends on timing),
// which also closes its scripting state at the end as the runtime does not:
// finalisers at shutdown run too. Under the sanitizer build (make
// test-asan, with leak checking) a crash, a use after free or anything
// left unreleased fails the case.
// Linux only: 140 contest runs, where the sanitizer build on Linux finds
// faults.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/support/TestSupport.h"

namespace {

struct Operation {
    const char* name;
    // Lua code run in setup(), after the window W is made: calls act(given,
    // outer) from the host operation, given being the object the operation
    // hands its callback, outer an object the host is still using.
    const char* code;
};

const Operation OPERATIONS[] = {
    // With an idle callback queued, which a setup() that fails never runs.
    {"Setup", "application:invoke_idle(function() end) act()"},
    {"DrawFunction", "W:set_draw_func(function(cr) act(cr) end) W:invalidate()"},
    {"KeyHandler", "W:set_key_down_handler(function() act() end)"},
    {"CloseHandler", "W:set_close_handler(function() act() end)"},
    {"WindowTimer", "W:set_timer(10, once(act))"},
    {"AnimationTick", "W:start_animation_timer(50, once(act))"},
    {"AnimationFinished", "W:start_animation_timer(20, nil, function() act() end)"},
    {"KillAllAnimations",
     "for i = 1, 50 do W:start_animation_timer(1000, nil, function() act() end) end "
     "application:invoke_idle(function() W:kill_all_animations() end)"},
    {"WindowReplaced",
     "W:start_animation_timer(1000, nil, function() act() end) "
     "application:invoke_idle(function() application:create_window_size(90, 60) end)"},
    // Its completion starts the next one on whatever window there is then,
    // up to a thousand times: a window it makes at the end must not keep
    // the end from coming.
    {"WindowClosedAtTheEnd",
     "local n = 0 "
     "local function arm() n = n + 1 if n < 1000 then "
     "  application:get_window():start_animation_timer(100000, nil, function() act() arm() end) end end "
     "arm()"},
    {"IdleCallback", "application:invoke_idle(function() act() end)"},
    {"UserFontGlyph",
     "local face = Cairo.user_font_face_create{render_glyph = function(font, glyph, c) "
     "  c:rectangle(0, 0, 0.5, 0.5) c:fill() act(c, CR) end} "
     "application:invoke_idle(function() "
     "  CR = Cairo.context_create(Cairo.image_surface_create('argb32', 40, 40)) "
     "  CR:set_font_face(face) CR:set_font_size(20) CR:move_to(2, 30) CR:show_text('ab') "
     "  CR:text_path('ba') CR:show_glyphs({{index = 7, x = 1, y = 1}}) end)"},
    {"FinaliserInACollection",
     "setmetatable({}, {__gc = function() act() end}) "
     "application:invoke_idle(function() collectgarbage() end)"},
    // The collector runs a whole cycle at every allocation: the finaliser of
    // what the completion drops runs at the host's next one, as the
    // replacement makes the new window's object.
    {"FinaliserInAReplacement",
     "collectgarbage('setpause', 0) collectgarbage('setstepmul', 1000000) collectgarbage() "
     "HOLD = setmetatable({}, {__gc = function() act() end}) "
     "W:start_animation_timer(1000, nil, function() HOLD = nil end) "
     "application:invoke_idle(function() application:create_window_size(90, 60) "
     "  local w = application:get_window() if w then w:get_width() end end)"},
    {"FinaliserAtShutdown", "KEEP = setmetatable({}, {__gc = function() act() end})"},
};

struct Action {
    const char* name;
    const char* code;  // the body of act(given, outer)
};

const Action ACTIONS[] = {
    {"ReleaseApplication", "application:__gc()"},
    {"ReleaseWhatItWasGiven", "(given or W):__gc() if outer then outer:__gc() end"},
    {"ReplaceTheWindow", "application:create_window_size(60, 40)"},
    // A window that cannot be made removes the old one and leaves none.
    {"CloseTheWindow", "application:create_window_size(100000, 10)"},
    {"KillAnimations", "application:get_window():kill_all_animations()"},
    {"Stop", "application:stop()"},
    {"RaiseAnError", "error('the callback fails')"},
    {"CollectGarbage", "W = nil collectgarbage() collectgarbage()"},
    {"QueueIdleWork", "application:invoke_idle(function() Log.info('late idle') end)"},
    {"DrawAnSvg",
     "local svg = application:load_svg('pic.svg') "
     "svg:draw(Cairo.context_create(Cairo.image_surface_create('argb32', 20, 20)))"},
};

const char PICTURE[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
    "<rect x='2' y='2' width='16' height='16' fill='#c33'/></svg>";

// A key at 100 ms, a quit request at 300 ms (the close handler), the end at 1 s.
const char SESSION[] =
    "talvik-session 1\n"
    "100 key_down \"A\"\n"
    "120 key_up \"A\"\n"
    "300 quit\n"
    "1000 end\n";

std::string contest_script(const Operation& op, const Action& action) {
    return std::string(
               "function once(f) local done = false "
               "return function() if not done then done = true f() end end end\n"
               "function act(given, outer) Log.info('act'); ") +
           action.code +
           " end\n"
           "function setup()\n"
           "    application:create_window_size(120, 80)\n"
           "    W = application:get_window()\n"
           "    " +
           op.code +
           "\n"
           "end\n";
}

class CallbackChangesTheWorld : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(CallbackChangesTheWorld, TheHostHoldsAndNothingIsLost) {
    const Operation& op = OPERATIONS[std::get<0>(GetParam())];
    const Action& action = ACTIONS[std::get<1>(GetParam())];
    TempDir dir;
    std::string folder = dir.file("contest");
    make_dirs(folder);
    write_file(folder + PATH_SEPARATOR + "Talvik_main.lua", contest_script(op, action));
    write_file(folder + PATH_SEPARATOR + "pic.svg", PICTURE);
    write_file(dir.file("session.tvr"), SESSION);
    RunResult r = run_program({TALVIK_DEV_EXE, "replay", folder, dir.file("session.tvr")}, "",
                              {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    SCOPED_TRACE(contest_script(op, action));
    size_t acts = lines_containing(r.output, "lua: act").size();
    EXPECT_GE(acts, 1u) << "the callback never ran\n" << r.output;
    // Fifty animations are the most any case starts at once.
    EXPECT_LE(acts, 50u) << r.output;
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("runtime error"), std::string::npos) << r.output;
    // Only a setup() that fails ends the replay with status 1.
    bool setup_fails = std::string(op.name) == "Setup" && std::string(action.name) == "RaiseAnError";
    EXPECT_EQ(r.status, setup_fails ? 1 : 0) << r.output;
    if (setup_fails) {
        EXPECT_NE(r.output.find("setup() error"), std::string::npos) << r.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Everything, CallbackChangesTheWorld,
                         ::testing::Combine(::testing::Range(0, int(std::size(OPERATIONS))),
                                            ::testing::Range(0, int(std::size(ACTIONS)))),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
    return std::string(OPERATIONS[std::get<0>(info.param)].name) + "_" + ACTIONS[std::get<1>(info.param)].name;
});

}  // namespace
