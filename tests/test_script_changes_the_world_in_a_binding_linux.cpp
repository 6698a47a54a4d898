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
     "IMG = application:load_svg('pic.svg') arm(function() IMG:__gc() end) "
     "return #IMG:create_shape_refs()",
     RELEASED},
    {"ShapeIdOfADocumentReleasedMeanwhile",
     "local img = application:load_svg('pic.svg') S = "
     "img:create_shape_refs()[1] img:__gc() "
     "arm(function() S:__gc() end) return S:id()",
     "true box"},
    {"ShapeColorFromAHostileTable",
     "local img = application:load_svg('pic.svg') S = img:create_shape_refs()[1] img:__gc() "
     "S:set_fill_color(hostile({r = 1, g = 0, b = 0}, function() S:__gc() end))",
     RELEASED},
    {"ResampleWithANumberAsFilter",
     "SURF = surface() arm(function() SURF:__gc() end) return application:resample_picture(SURF, 5, 5, 42)", RELEASED},
    {"ContextOfASurfaceReleasedMeanwhile",
     "SURF = surface() arm(function() SURF:__gc() end) return "
     "Cairo.context_create(SURF)",
     RELEASED},
    {"SurfaceOfAPatternReleasedMeanwhile",
     "local s = surface() PAT = Cairo.pattern_create_for_surface(s) s:__gc() "
     "arm(function() PAT:__gc() end) return PAT:get_surface():get_width()",
     "true 10"},
    {"SourceColorFromAHostileTable",
     "CR = context() CR:set_source_color(hostile({r = 1, g = 0, b = 0}, "
     "function() CR:__gc() end))",
     RELEASED},
    {"ShowTextOfANumber", "CR = context() arm(function() CR:__gc() end) CR:show_text(42)", RELEASED},
    {"TextExtentsOfANumber", "CR = context() arm(function() CR:__gc() end) return CR:text_extents(42)", RELEASED},
    {"SelectFontFaceOfANumber", "CR = context() arm(function() CR:__gc() end) CR:select_font_face(42)", RELEASED},
    {"ShowTextGlyphsWithHostileClusters",
     "CR = context() CR:show_text_glyphs('a', {}, hostile({}, function() "
     "CR:__gc() end))",
     RELEASED},
    {"TextLayoutWithHostileOptions",
     "CR = context() return CR:text_layout('ab', hostile({width = 50}, "
     "function() CR:__gc() end))",
     RELEASED},
    {"ShowTextLayoutOfAHostileLayout",
     "CR = context() CR:show_text_layout(hostile({lines = {{glyphs = {{1, 1, "
     "1}}}}}, function() CR:__gc() end))",
     RELEASED},
    {"ScaledFontOfAContextReleasedMeanwhile",
     "CR = context() arm(function() CR:__gc() end) return CR:get_scaled_font()", RELEASED},
    {"SourceOfAContextInError",
     "CR = context() CR:restore() arm(function() CR:__gc() end) return "
     "CR:get_source()",
     RELEASED},
    {"DashOfAContextReleasedMeanwhile",
     "CR = context() CR:set_dash({1, 2}, 0) arm(function() CR:__gc() end) "
     "return CR:get_dash()",
     RELEASED},
    {"FontOptionsOfASurfaceReleasedMeanwhile",
     "SURF = surface() arm(function() SURF:__gc() end) return "
     "SURF:get_font_options()",
     RELEASED},
    {"SimilarSurfaceOfASurfaceReleasedMeanwhile",
     "SURF = surface() arm(function() SURF:__gc() end) return "
     "Cairo.surface_create_similar(SURF, 'color', 5, 5)",
     RELEASED},
    // A small copy is made on the C stack, then pushed; a large one's room
    // is made first.
    {"DataOfASurfaceReleasedMeanwhile", "SURF = surface() arm(function() SURF:__gc() end) return #SURF:get_data()",
     "true 400"},
    {"DataOfALargeSurfaceReleasedMeanwhile",
     "SURF = Cairo.image_surface_create('argb32', 100, 100) arm(function() "
     "SURF:__gc() end) "
     "return #SURF:get_data()",
     RELEASED},
    {"WriteToPngOfANumber", "SURF = surface() arm(function() SURF:__gc() end) SURF:write_to_png(42)", RELEASED},
    {"ColorStopsOfAPatternReleasedMeanwhile",
     "PAT = Cairo.pattern_create_linear(0, 0, 1, 1) PAT:add_color_stop_rgb(0, "
     "1, 0, 0) "
     "arm(function() PAT:__gc() end) return PAT:get_color_stops()",
     RELEASED},
    {"FamilyOfAFaceReleasedMeanwhile",
     "FACE = Cairo.toy_font_face_create('Talvik Sans') arm(function() "
     "FACE:__gc() end) return FACE:get_family()",
     "true Talvik Sans"},
    {"ScaledFontOfAFaceReleasedMeanwhile",
     "FACE = Cairo.toy_font_face_create('Sans') local m = "
     "Cairo.matrix_create() "
     "arm(function() FACE:__gc() end) return Cairo.scaled_font_create(FACE, m, "
     "m)",
     RELEASED},
    {"ScaledFontTextExtentsOfANumber",
     "FONT = scaled_font() arm(function() FONT:__gc() end) return "
     "FONT:text_extents(42)",
     RELEASED},
    {"TextToGlyphsOfANumber",
     "FONT = scaled_font() arm(function() FONT:__gc() end) return "
     "FONT:text_to_glyphs(0, 0, 42)",
     RELEASED},
    {"PathElementOfAPathReleasedMeanwhile",
     "local cr = context() cr:move_to(1, 2) cr:line_to(3, 4) P = "
     "cr:copy_path() local next_element = P:each() "
     "arm(function() P:__gc() end) local _, kind, points = next_element(P) "
     "return kind .. ' ' .. points[1]",
     "true move-to 1"},
};

const char PRELUDE[] =
    "function arm(f)\n"
    "    collectgarbage('setpause', 0) collectgarbage('setstepmul', 1000000)\n"
    "    collectgarbage() collectgarbage()\n"
    "    HOLD = setmetatable({}, {__gc = f})\n"
    "    debug.sethook(function() HOLD = nil end, 'c')\n"
    "end\n"
    "function hostile(fields, f)\n"
    "    return setmetatable({}, {__index = function(_, k) if f then f() f = "
    "nil end return fields[k] end})\n"
    "end\n"
    "function surface() return Cairo.image_surface_create('argb32', 10, 10) "
    "end\n"
    "function context() return Cairo.context_create(surface()) end\n"
    "function scaled_font()\n"
    "    local m = Cairo.matrix_create()\n"
    "    return Cairo.scaled_font_create(Cairo.toy_font_face_create('Sans'), "
    "m, m)\n"
    "end\n"
    // Longer than the file it replaces, which is not the last one.
    "WIDE = \"<svg xmlns='http://www.w3.org/2000/svg' width='30' "
    "height='30'><!--\" .. "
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
    "-- the rest of the file is read after the first "
    "function is closed ----------\n";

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
