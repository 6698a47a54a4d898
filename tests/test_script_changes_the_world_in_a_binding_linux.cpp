// A script changes the world from inside a binding: while a method holds a
// host object or a pointer into host data, an argument's metamethod or a
// finaliser run by the collector (an allocation inside the binding starts
// the step) releases the object or replaces the archive file's bytes. The
// binding either raises the method's usual error or reads what it started
// with, never freed memory. Each case is a contest run by talvik-dev
// replay; under the sanitizer build (make test-asan) a use after free
// fails it, and every build checks the result the script gets.
// Linux only: the sanitizer build on Linux is what finds the faults.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

namespace {

struct Case {
    const char* name;
    const char* code;    // the body of case(), run by setup() in pcall
    const char* result;  // what the line "result: <ok> <value>" holds
};

const char RELEASED[] = "false ";

// arm(f): from here on every allocation runs a whole collection, and the
// first one inside the next call runs f as a finaliser. A full collection
// sets the new pause; a second one, in which no finaliser is left to run,
// keeps it (a finaliser's call puts the next step off). Lua runs a step as
// it enters a C function, so the object is held until the call hook, which
// runs after that step.
// hostile(fields, f): a table whose first field read runs f.
const Case CASES[] = {
    {"LoadScriptReadsTheBytesItStartedWith",
     "arm(function() application:set_file_data('a.lua', 'return 2') end) "
     "return application:load_script_as_block('a.lua')()",
     "true 1"},
    {"LoadSvgReadsOneFile",
     "arm(function() application:set_file_data('pic.svg', WIDE) end) "
     "return application:load_svg('pic.svg'):get_width()",
     "true 30"},
    {"ShapeRefsOfAnImageReleasedMeanwhile",
     "IMG = application:load_svg('pic.svg') arm(function() IMG:__gc() end) return #IMG:create_shape_refs()",
     RELEASED},
    {"ShapeIdOfADocumentReleasedMeanwhile",
     "local img = application:load_svg('pic.svg') S = img:create_shape_refs()[1] img:__gc() "
     "arm(function() S:__gc() end) return S:id()",
     "true box"},
};

const char PRELUDE[] =
    "function arm(f)\n"
    "    collectgarbage('setpause', 0) collectgarbage('setstepmul', 1000000)\n"
    "    collectgarbage() collectgarbage()\n"
    "    HOLD = setmetatable({}, {__gc = f})\n"
    "    debug.sethook(function() HOLD = nil end, 'c')\n"
    "end\n"
    "function hostile(fields, f)\n"
    "    return setmetatable({}, {__index = function(_, k) if f then f() f = nil end return fields[k] end})\n"
    "end\n"
    // Longer than the file it replaces, which is not the last one.
    "WIDE = \"<svg xmlns='http://www.w3.org/2000/svg' width='30' height='30'><!--\" .. "
    "string.rep('x', 100000) .. '--></svg>'\n"
    "function setup()\n"
    "    local ok, value = pcall(case)\n"
    "    debug.sethook()\n"
    "    collectgarbage('setpause', 200) collectgarbage('setstepmul', 200)\n"
    "    Log.info('result: ' .. tostring(ok) .. ' ' .. tostring(value))\n"
    "    application:stop()\n"
    "end\n";

// A function closed early in the chunk, where the parser may run a
// collection step, and more text to read after it.
const char SCRIPT_FILE[] =
    "local function first() end\n"
    "return 1\n"
    "-- the rest of the file is read after the first function is closed ----------\n";

const char PICTURE[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>"
    "<rect id='box' x='2' y='2' width='16' height='16' fill='#c33'/></svg>";

class ScriptChangesTheWorldInABinding : public ::testing::TestWithParam<Case> {};

TEST_P(ScriptChangesTheWorldInABinding, TheBindingRaisesOrReadsWhatItStartedWith) {
    const Case& c = GetParam();
    TempDir dir;
    std::string folder = dir.file("contest");
    make_dirs(folder);
    std::string script = std::string(PRELUDE) + "function case() " + c.code + " end\n";
    write_file(folder + PATH_SEPARATOR + "Talvik_main.lua", script);
    write_file(folder + PATH_SEPARATOR + "a.lua", SCRIPT_FILE);
    write_file(folder + PATH_SEPARATOR + "pic.svg", PICTURE);
    write_file(folder + PATH_SEPARATOR + "z.txt", "the file after the picture");
    write_file(dir.file("session.tvr"), "talvik-session 1\n1000 end\n");
    // In the folder: a file the script names by a number is written there.
    RunResult r = run_program({TALVIK_DEV_EXE, "replay", folder, dir.file("session.tvr")}, dir.path(),
                              {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
    SCOPED_TRACE(script);
    EXPECT_EQ(r.output.find("Sanitizer"), std::string::npos) << r.output;
    std::vector<std::string> results = lines_containing(r.output, "lua: result: ");
    ASSERT_EQ(results.size(), 1u) << r.output;
    EXPECT_NE(results[0].find(std::string("lua: result: ") + c.result), std::string::npos) << results[0];
    if (std::string(c.result) == RELEASED) {
        EXPECT_NE(results[0].find("object has been released"), std::string::npos) << results[0];
    }
    EXPECT_EQ(r.status, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(EveryBinding, ScriptChangesTheWorldInABinding, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
