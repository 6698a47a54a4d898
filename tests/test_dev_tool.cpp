// talvik-dev: the API description against what the runtime registers, the
// generated reference and editor definitions, and the folder check.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/dev/ApiDocs.h"
#include "tools/dev/ApiModel.h"
#include "lua/cairo/CairoEnums.h"
#include "picture/resample/ResampleFilter.h"
#include "svg/SVGShape.h"
#include "host/AnimationTimer.h"
#include "tools/dev/FolderCheck.h"
#include "tools/dev/ScriptScan.h"
#include "tests/support/TestSupport.h"
#include "tests/test_picture_support.h"

using namespace talvik;

namespace {

using Names = std::set<std::string>;

// The function-valued and other entries of the table at index, split.
void table_entries(lua_State* L, int index, Names& functions, Names& fields) {
    // A relative index such as -1 would stop naming the table once the key is pushed, so it is
    // made absolute first. A pseudo-index such as LUA_REGISTRYINDEX comes back unchanged, which
    // lets callers pass the registry directly.
    index = lua_absindex(L, index);
    lua_pushnil(L);
    while (lua_next(L, index)) {
        // The key's type is tested before lua_tostring, because that call turns a number key into
        // a string in place and lua_next would then lose its position. Entries with other keys,
        // such as integer references in the registry, are skipped.
        if (lua_type(L, -2) == LUA_TSTRING) {
            std::string key = lua_tostring(L, -2);
            (lua_type(L, -1) == LUA_TFUNCTION ? functions : fields).insert(key);
        }
        // The value goes and the key stays, since lua_next needs it to find the next entry. The
        // last lua_next pops the key and pushes nothing, so the stack ends as it began.
        lua_pop(L, 1);
    }
}

// The result is a set, so order does not matter and a name described twice counts once. What is
// compared later is the presence of names, not how often they occur.
Names described_functions(const ApiTable& t) {
    Names out;
    for (const ApiFunction& fn : t.functions)
        out.insert(fn.name);
    return out;
}

Names described_fields(const ApiTable& t) {
    Names out;
    for (const ApiField& f : t.fields)
        out.insert(f.name);
    return out;
}

// A set iterates in sorted order, so the text is stable from run to run. An empty set gives "",
// the value expect_same tests for.
std::string joined(const Names& names) {
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// std::set_difference needs both ranges sorted the same way, which std::set guarantees. For
// example, {a, b, c} minus {b, d} gives {a, c}: d has no effect, so a full comparison takes a call
// in each direction.
Names minus(const Names& a, const Names& b) {
    Names out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

// Both ways: nothing registered is undescribed, nothing described is missing.
void expect_same(const Names& registered, const Names& described, const std::string& what) {
    // Comparing the joined text with "" instead of testing for emptiness makes a failure print the
    // offending names. Both checks are non-fatal, so one run reports both directions.
    EXPECT_EQ(joined(minus(registered, described)), "") << what << ": registered but not described";
    EXPECT_EQ(joined(minus(described, registered)), "") << what << ": described but not registered";
}

// The name array ends with a null pointer and carries no count, so the loop relies on that
// terminator.
Names enum_names(const EnumTable& table) {
    Names out;
    for (const char* const* n = table.names; *n; n++)
        out.insert(*n);
    return out;
}

// The ASSERT macros of GoogleTest return without a value and cannot be used in a function that
// returns one. The null pointer therefore has to be handled after the EXPECT.
Names described_enum(const char* name) {
    const ApiEnum* e = builtin_api().find_enum(name);
    EXPECT_NE(e, nullptr) << name;
    // A missing enumeration gives an empty set, so expect_same goes on to list each runtime name
    // as undescribed after the failure above.
    return e ? Names(e->values.begin(), e->values.end()) : Names();
}

// The standard library's own globals and registry entries.
void standard_state(Names& globals, Names& registry) {
    // A second, bare state with just the standard libraries gives the baseline. Subtracting it
    // from the host's names leaves what the runtime added, with no hand-written list of Lua's own
    // globals.
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    Names ignored;
    lua_pushglobaltable(L);
    // Passing the same set twice drops the split between functions and other values, as a global
    // counts either way.
    table_entries(L, -1, globals, globals);
    lua_pop(L, 1);
    // For the registry the function-valued entries are thrown away and the rest kept, because the
    // caller subtracts this set from a list of tables.
    table_entries(L, LUA_REGISTRYINDEX, ignored, registry);
    lua_close(L);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own host and what
// one leaves on the Lua stack cannot disturb the next.
class ApiAgreement : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running. The comparisons therefore never
    // see a registry in which these types are absent merely because the script failed.
    void SetUp() override {
        // Types registered on first use are made here: a user font face and a JSON dump.
        ASSERT_TRUE(
            host.run("local f = Cairo.user_font_face_create{render_glyph = function() end}\n"
                     "local s = Cairo.image_surface_create('argb32', 8, 8)\n"
                     "local cr = Cairo.context_create(s)\n"
                     "cr:set_font_face(f) cr:set_font_size(4) cr:show_text('a')\n"
                     "application:dump_as_json({1, {a = 2}})"))
            << host.error();
    }
    ScriptHost host;
};

TEST_F(ApiAgreement, EveryClassMatchesItsMetatable) {
    lua_State* L = host.L();
    for (const ApiTable& c : builtin_api().classes) {
        SCOPED_TRACE(c.name);
        lua_getfield(L, LUA_REGISTRYINDEX, c.registry.c_str());
        // This must be fatal, since lua_next may only be called on a table. It ends the whole test
        // at the first class without a metatable, so later classes are not reported in that run.
        ASSERT_TRUE(lua_istable(L, -1)) << "no metatable under " << c.registry;
        Names functions, fields;
        table_entries(L, -1, functions, fields);
        // The table can be popped before the comparison because table_entries has copied the names
        // into C++ strings.
        lua_pop(L, 1);
        // Just the non-function set is adjusted: an __index that was a function would have landed
        // in functions and be reported unless described.
        fields.erase("__index");  // every metatable is its own __index
        expect_same(functions, described_functions(c), c.name + " methods");
        expect_same(fields, described_fields(c), c.name + " fields");
    }
}

TEST_F(ApiAgreement, EveryModuleMatchesItsTable) {
    lua_State* L = host.L();
    for (const ApiTable& m : builtin_api().modules) {
        SCOPED_TRACE(m.name);
        lua_getglobal(L, m.name.c_str());
        // A module must be a global table under exactly its described name. As with the classes,
        // the first one that is not ends the test.
        ASSERT_TRUE(lua_istable(L, -1));
        Names functions, fields;
        table_entries(L, -1, functions, fields);
        lua_pop(L, 1);
        expect_same(functions, described_functions(m), m.name + " functions");
        expect_same(fields, described_fields(m), m.name + " fields");
    }
}

TEST_F(ApiAgreement, GlobalsAndRegistryHoldNothingUndescribed) {
    lua_State* L = host.L();
    Names standard_globals, standard_registry;
    // The standard names must be known before either comparison below, as both subtract them.
    standard_state(standard_globals, standard_registry);
    Names globals;
    lua_pushglobaltable(L);
    table_entries(L, -1, globals, globals);
    lua_pop(L, 1);
    Names described;
    for (const ApiField& g : builtin_api().globals)
        described.insert(g.name);
    // Names are compared, not values. A described global that shares its name with a standard one
    // would be subtracted here and then reported as described but not registered.
    expect_same(minus(globals, standard_globals), described, "globals");

    // Every metatable the runtime keeps under a name is a described class.
    Names registry_tables;
    // This walk does not use table_entries, because just the entries whose value is a table matter
    // here and table_entries does not tell tables from other fields. The registry's pseudo-index
    // stays valid while keys and values are pushed.
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX)) {
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1))
            registry_tables.insert(lua_tostring(L, -2));
        lua_pop(L, 1);
    }
    Names classes;
    for (const ApiTable& c : builtin_api().classes)
        classes.insert(c.registry);
    // Tables the standard libraries keep in the registry, such as the file handle metatable, are
    // taken out first. Any other named table must be the registry name of a described class, so a
    // new one kept there for another purpose fails this test.
    expect_same(minus(registry_tables, standard_registry), classes, "registry metatables");
}

TEST(ApiDescription, EnumerationsMatchTheRuntimesNameLists) {
    struct Case {
        const char* name;
        Names runtime;
    };
    Names filters, paint_kinds, completions;
    // These three enumerations have no EnumTable; their names are fetched by number and gathered
    // into sets so that they fit the same comparison.
    for (int i = 0; i < NUM_RESAMPLE_FILTERS; i++)
        filters.insert(resample_filters()[i].name);
    // The bounds 4 here and 3 below are literals. Whoever adds a paint kind or a completion has to
    // raise them, or the new name is not compared.
    for (int k = 0; k < 4; k++)
        paint_kinds.insert(paint_kind_name(k));
    for (int r = 0; r < 3; r++)
        completions.insert(animation_completion_name(AnimationCompletion(r)));
    const Case cases[] = {
        {"Cairo.Format", enum_names(FORMAT_ENUM)},
        {"Cairo.Antialias", enum_names(ANTIALIAS_ENUM)},
        {"Cairo.SubpixelOrder", enum_names(SUBPIXEL_ORDER_ENUM)},
        {"Cairo.HintStyle", enum_names(HINT_STYLE_ENUM)},
        {"Cairo.HintMetrics", enum_names(HINT_METRICS_ENUM)},
        {"Cairo.LineCap", enum_names(LINE_CAP_ENUM)},
        {"Cairo.LineJoin", enum_names(LINE_JOIN_ENUM)},
        {"Cairo.FillRule", enum_names(FILL_RULE_ENUM)},
        {"Cairo.Operator", enum_names(OPERATOR_ENUM)},
        {"Cairo.Content", enum_names(CONTENT_ENUM)},
        {"Cairo.Extend", enum_names(EXTEND_ENUM)},
        {"Cairo.Filter", enum_names(FILTER_ENUM)},
        {"Cairo.FontSlant", enum_names(FONT_SLANT_ENUM)},
        {"Cairo.FontWeight", enum_names(FONT_WEIGHT_ENUM)},
        {"Cairo.FontType", enum_names(FONT_TYPE_ENUM)},
        {"Cairo.SurfaceType", enum_names(SURFACE_TYPE_ENUM)},
        {"Talvik.ResampleFilter", filters},
        {"Talvik.PaintKind", paint_kinds},
        {"Talvik.AnimationEnd", completions},
    };
    // The cases run against the description by name, so a case whose name the description lacks
    // fails inside described_enum as well as here.
    for (const Case& c : cases)
        expect_same(c.runtime, described_enum(c.name), c.name);
}

// Strips "[]" and "?" and splits "A|B" and fun(...) signatures into the
// type names they use.
void used_types(const std::string& type, Names& out) {
    std::string t = type;
    // A signature is taken apart before bars are looked for, since a bar inside it belongs to one
    // of its parameters. In "fun(x: integer, y: A|B)" the text between the parentheses becomes two
    // parameters, whose types recurse to give integer, A and B.
    if (t.compare(0, 4, "fun(") == 0) {
        size_t open = t.find('('), close = t.rfind(')');
        for (const ApiParam& p : parse_params(t.substr(open + 1, close - open - 1)))
            used_types(p.type, out);
        // The search starts at the closing parenthesis, so the colons between parameter names and
        // types are passed over. A colon found there introduces the results; without one the
        // signature has none.
        size_t colon = t.find(':', close);
        if (colon != std::string::npos)
            for (const ApiParam& p : parse_params(t.substr(colon + 1)))
                used_types(p.type, out);
        return;
    }
    size_t bar;
    // Each turn handles the part before the first bar and keeps the rest: "A|B[]|C?" recurses on
    // A, then on B[], and leaves C? for the stripping below.
    while ((bar = t.find('|')) != std::string::npos) {
        used_types(t.substr(0, bar), out);
        t = t.substr(bar + 1);
    }
    // Suffixes are removed from the end one character at a time, so they may be combined:
    // "Talvik.Rect[]?" loses '?', ']' and '[' and is stored as Talvik.Rect.
    while (!t.empty() && (t.back() == '?' || t.back() == ']' || t.back() == '['))
        t.pop_back();
    out.insert(t);
}

TEST(ApiDescription, EveryTypeNamedIsDefinedAndEveryFunctionDocumented) {
    const Api& api = builtin_api();
    // Type names are collected into a set before any is checked, so an unknown type used in many
    // signatures is reported once. The price is that the failure names the type and not the place
    // that uses it.
    Names types;
    auto add = [&](const std::vector<ApiParam>& params) {
        for (const ApiParam& p : params)
            used_types(p.type, types);
    };
    // The list holds pointers to the two vectors, so neither is copied.
    for (const auto* group : {&api.modules, &api.classes})
        for (const ApiTable& t : *group)
            for (const ApiFunction& fn : t.functions) {
                EXPECT_FALSE(fn.doc.empty()) << t.name << " " << fn.name;
                add(fn.args);
                add(fn.results);
            }
    // Shapes and aliases name types too. Without these two loops a misspelt type in a field or an
    // alias would pass although no function uses it.
    for (const ApiShape& s : api.shapes)
        add(s.fields);
    for (const ApiField& a : api.aliases)
        used_types(a.type, types);
    for (const std::string& t : types)
        EXPECT_TRUE(api.knows_type(t)) << "unknown type " << t;
}

TEST(ApiDescription, ParametersParse) {
    // The comma inside fun(...) must not split the list: the text has three commas but three
    // parameters, not four.
    std::vector<ApiParam> p = parse_params("fn: fun(x: integer, y: integer), rect?: Talvik.Rect, ...: any");
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].name, "fn");
    EXPECT_EQ(p[0].type, "fun(x: integer, y: integer)");
    // The question mark stands after the name, not the type, and must become the optional flag; in
    // the same way "..." becomes the vararg flag.
    EXPECT_TRUE(p[1].optional);
    EXPECT_TRUE(p[2].vararg);
    // The members are set by position, so a change to their order or number in ApiFunction has to
    // be followed here.
    ApiFunction fn{"f", p, {}, "", {}, false, false};
    // Of the three parameters just fn is required, as rect is optional and "..." may stand for
    // nothing, hence 1. The maximum of -1 means no upper limit, which the vararg causes.
    EXPECT_EQ(fn.min_args(), 1);
    EXPECT_EQ(fn.max_args(), -1);
}

// --- generated files ---

TEST(ApiGenerators, CheckedInReferenceAndDefinitionsAreCurrent) {
    // docs/ holds what the generators write today: a change of the description
    // goes with a new `talvik-dev api` run.
    const char hint[] = " is stale: run talvik-dev api --markdown docs/api.md and --luals docs/editor/talvik.lua";
    // The texts are compared inside EXPECT_TRUE because EXPECT_EQ would print both whole files on
    // a mismatch. The hint is more use there than the dump.
    EXPECT_TRUE(read_file(std::string(TALVIK_SOURCE_DIR) + "/docs/api.md") == api_markdown(builtin_api()))
        << "docs/api.md" << hint;
    EXPECT_TRUE(read_file(std::string(TALVIK_SOURCE_DIR) + "/docs/editor/talvik.lua") == api_luals(builtin_api()))
        << "docs/editor/talvik.lua" << hint;
    EXPECT_TRUE(read_file(std::string(TALVIK_SOURCE_DIR) + "/docs/editor/sample.luarc.json") == sample_luarc("editor"))
        << "docs/editor/sample.luarc.json" << hint;
}

TEST(ApiGenerators, DefinitionsCompileAndNameEveryMethod) {
    TempDir dir;
    std::string defs = api_luals(builtin_api());
    write_file(dir.file("talvik.lua"), defs);
    // With sh -c, the first argument after the command string becomes $0, so the path reaches luac
    // quoted and needs no escaping of its own. The -p option parses without writing a compiled
    // file.
    RunResult luac = run_program({"/bin/sh", "-c", "luac5.2 -p \"$0\"", dir.file("talvik.lua")});
    EXPECT_EQ(luac.status, 0) << luac.output;
    EXPECT_NE(defs.find("---@meta"), std::string::npos);
    for (const ApiTable& c : builtin_api().classes) {
        if (c.internal)
            continue;
        // The newline is part of the pattern, so a class whose name merely begins with this one
        // does not satisfy the search.
        EXPECT_NE(defs.find("---@class " + c.name + "\n"), std::string::npos) << c.name;
        std::string local = c.name;
        // A dot cannot be part of a Lua variable name, so the definitions are expected to hold the
        // class in a variable with underscores. A method fill of Cairo.Context is thus sought as
        // "function Cairo_Context:fill(".
        std::replace(local.begin(), local.end(), '.', '_');
        for (const ApiFunction& fn : c.functions) {
            if (fn.meta)
                continue;
            // The dot flag selects "." over ":", which decides whether Lua adds an implicit self.
            // The closing "(" keeps a longer method name with the same start from matching.
            std::string decl = "function " + local + (fn.dot ? "." : ":") + fn.name + "(";
            EXPECT_NE(defs.find(decl), std::string::npos) << decl;
        }
    }
    // Module functions are sought under the module's own name with a dot, unlike the class methods
    // above.
    for (const ApiTable& m : builtin_api().modules)
        for (const ApiFunction& fn : m.functions)
            EXPECT_NE(defs.find("function " + m.name + "." + fn.name + "("), std::string::npos) << fn.name;
    EXPECT_NE(defs.find("---@alias Cairo.Format \"argb32\"|\"rgb24\"|\"a8\"|\"a1\"\n"), std::string::npos);
    EXPECT_NE(defs.find("---@type Talvik.Application\napplication = nil"), std::string::npos);
}

TEST(ApiGenerators, TheToolWritesTheSameFiles) {
    TempDir dir;
    for (const char* what : {"--markdown", "--luals", "--luarc"}) {
        // Adding 2 to the pointer skips the leading dashes, so "--markdown" writes to markdown.out
        // and the three outputs do not overwrite each other.
        std::string out = dir.file(std::string(what + 2) + ".out");
        RunResult r = run_program({TALVIK_DEV_EXE, "api", what, out});
        ASSERT_EQ(r.status, 0) << r.output;
        // The option is wrapped in std::string because == on two const char pointers would compare
        // addresses and not text. The last branch stands for --luarc, so a further option in the
        // list needs a branch of its own.
        std::string expected = std::string(what) == "--markdown" ? api_markdown(builtin_api())
                               : std::string(what) == "--luals"  ? api_luals(builtin_api())
                                                                 : sample_luarc("editor");
        EXPECT_EQ(read_file(out), expected) << what;
    }
}

// --- the folder check ---

std::string make_contest(const TempDir& dir, const std::map<std::string, std::string>& files) {
    // Keys are paths relative to the contest folder with '/' as separator, and values are the
    // exact bytes. The returned path is what the check and pack commands take.
    std::string folder = dir.file("contest");
    make_dirs(folder);
    for (const auto& [name, bytes] : files) {
        // The part up to the last slash is created before the file is written: "img/board.svg"
        // first makes contest/img. A name without a slash goes straight into the folder.
        size_t slash = name.rfind('/');
        if (slash != std::string::npos)
            make_dirs(folder + "/" + name.substr(0, slash));
        write_file(folder + "/" + name, bytes);
    }
    return folder;
}

const char GOOD_INIT[] =
    "local window\n"
    "function setup()\n"
    "    application:create_window_size(100, 80)\n"
    "    window = application:get_window()\n"
    "    local image = application:load_svg('img/board.svg')\n"
    "    window:set_draw_func(function(cr)\n"
    "        cr:set_source_rgb(1, 0, 0)\n"
    "        cr:rectangle(0, 0, 10, 10)\n"
    "        cr:fill()\n"
    "        image:draw(cr)\n"
    "    end)\n"
    "end\n";

// Cases store this as img/board.svg, the name GOOD_INIT loads. Leaving it out is itself a fault,
// so a case about something else has to supply it.
const char SVG[] = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='5' height='5'/></svg>";

TEST(FolderCheck, TheDemoContestPasses) {
    // Unlike the broken folders below, the demo must give no warnings either. Exit status 0 alone
    // would not show that, as a report with warnings also ends with 0.
    RunResult r = run_program({TALVIK_DEV_EXE, "check", std::string(TALVIK_SOURCE_DIR) + "/demo/contest"});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("0 errors, 0 warnings"), std::string::npos) << r.output;
}

TEST(FolderCheck, FindsEachKindOfFault) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        const char* expected;  // a line of the report
    };
    const std::string good = GOOD_INIT;
    // Makes one edit to the good script, at the first place where from occurs. That text must be
    // in GOOD_INIT: otherwise find gives npos and replace throws std::out_of_range.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const Case cases[] = {
        {"syntax error",
         {{"Talvik_main.lua", good}, {"img/board.svg", SVG}, {"util.lua", "local x = = 1\n"}},
         "util.lua:1: error: unexpected symbol near '='"},
        {"no setup",
         {{"Talvik_main.lua", "local x = 1\n"}},
         "Talvik_main.lua: error: the init script defines no global function setup"},
        {"no init script", {{"main.lua", "function setup() end\n"}}, "error: no init script"},
        {"unknown global",
         {{"Talvik_main.lua", with("cr:fill()", "cr:fill() helper()")}, {"img/board.svg", SVG}},
         "Talvik_main.lua:9: error: unknown global 'helper'"},
        {"unknown application method",
         {{"Talvik_main.lua", with("load_svg", "load_svgg")}, {"img/board.svg", SVG}},
         "Talvik_main.lua:5: error: unknown method 'load_svgg' of Talvik.Application"},
        {"unknown window method",
         {{"Talvik_main.lua", with("set_draw_func", "set_draw_fun")}, {"img/board.svg", SVG}},
         "Talvik_main.lua:6: error: unknown method 'set_draw_fun' of Talvik.Window"},
        {"unknown context method",
         {{"Talvik_main.lua", with("cr:fill()", "cr:fil()")}, {"img/board.svg", SVG}},
         "Talvik_main.lua:9: error: unknown method 'fil' of Cairo.Context"},
        {"unknown SVG method",
         {{"Talvik_main.lua", with("image:draw(cr)", "image:paint(cr)")}, {"img/board.svg", SVG}},
         "Talvik_main.lua:10: error: unknown method 'paint' of Talvik.SVGImage"},
        {"too few arguments",
         {{"Talvik_main.lua", with("rectangle(0, 0, 10, 10)", "rectangle(0, 0, 10)")}, {"img/board.svg", SVG}},
         "Talvik_main.lua:8: error: Cairo.Context:rectangle takes at least 4 arguments, given 3"},
        {"too many arguments",
         {{"Talvik_main.lua", with("cr:fill()", "cr:fill(1)")}, {"img/board.svg", SVG}},
         "Talvik_main.lua:9: warning: Cairo.Context:fill takes at most 0 arguments, given 1"},
        {"unknown text layout option",
         {{"Talvik_main.lua", with("cr:fill()", "cr:fill() cr:text_layout('a', {width = 9, widht = 10})")},
          {"img/board.svg", SVG}},
         "Talvik_main.lua:9: error: Cairo.Context:text_layout: unknown option 'widht' (Cairo.TextLayoutOptions has "
         "width, align, line_spacing)"},
        {"text layout alignment not in the list",
         {{"Talvik_main.lua", with("cr:fill()", "cr:fill() cr:text_layout('a', {align = 'centre'})")},
          {"img/board.svg", SVG}},
         "Talvik_main.lua:9: error: Cairo.Context:text_layout: align must be one of left, center, right, justify, not "
         "'centre'"},
        {"missing file",
         {{"Talvik_main.lua", good}},
         "Talvik_main.lua:5: error: load_svg names img/board.svg, which is not in the folder"},
        {"file of another case",
         {{"Talvik_main.lua", good}, {"img/Board.svg", SVG}},
         "Talvik_main.lua:5: error: load_svg names img/board.svg, but the file is img/Board.svg: names are "
         "case-sensitive"},
        {"broken picture",
         {{"Talvik_main.lua", good}, {"img/board.svg", SVG}, {"p.png", "not a picture"}},
         "p.png: error: load_picture would refuse this file"},
        {"broken JSON",
         {{"Talvik_main.lua", good}, {"img/board.svg", SVG}, {"tasks.json", "{\"a\": "}},
         "tasks.json: error: load_json would refuse this file"},
        {"broken font",
         {{"Talvik_main.lua", good}, {"img/board.svg", SVG}, {"f.ttf", "not a font"}},
         "f.ttf: error: preregister_font_file and load_custom_font would refuse this file"},
        // The runtime loads a file that is not SVG as an empty image; the
        // check stops it.
        {"empty SVG file",
         {{"Talvik_main.lua", good}, {"img/board.svg", ""}},
         "img/board.svg: error: this is not SVG: load_svg would give an empty image"},
        {"text as SVG",
         {{"Talvik_main.lua", good}, {"img/board.svg", "board: 3 x 3\n"}},
         "img/board.svg: error: this is not SVG: load_svg would give an empty image"},
        {"HTML as SVG",
         {{"Talvik_main.lua", good}, {"img/board.svg", "<html><body><p>board</p></body></html>"}},
         "img/board.svg: error: this is not SVG: load_svg would give an empty image"},
        {"a picture renamed",
         {{"Talvik_main.lua", good}, {"img/board.svg", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}},
         "img/board.svg: error: this is not SVG: load_svg would give an empty image"},
        {"another suffix given to load_svg",
         {{"Talvik_main.lua", with("img/board.svg", "img/board.png")},
          {"img/board.png", std::string("\x89PNG\r\n\x1a\n", 8)}},
         "Talvik_main.lua:5: error: load_svg names img/board.png, which is not SVG: load_svg would give an empty "
         "image"},
        // A contest that chains a task archive may load what only that holds.
        {"a file of a chained archive",
         {{"Talvik_main.lua", with("local image",
                                   "application:try_chain_vfs_encrypted('task' .. 1 .. '.bin', "
                                   "application:key_from_password('x'))\n"
                                   "    local image")}},
         "Talvik_main.lua:6: warning: load_svg names img/board.svg, which is not in the folder: only a chained task "
         "archive can hold it"},
        {"invalidate without a height",
         {{"Talvik_main.lua", with("    window:set_draw_func",
                                   "    window:invalidate({left = 0, top = 0, width = 10})\n"
                                   "    window:set_draw_func")},
          {"img/board.svg", SVG}},
         "Talvik_main.lua:6: warning: invalidate's rectangle has no height: a missing field counts as 0"},
        {"invalidate with a list",
         {{"Talvik_main.lua",
           with("    window:set_draw_func", "    window:invalidate({0, 0, 10, 10})\n    window:set_draw_func")},
          {"img/board.svg", SVG}},
         "Talvik_main.lua:6: warning: invalidate's rectangle has no left, top, width, height: a missing field counts "
         "as 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, so files of an earlier case cannot hide or cause a
        // fault in this one.
        TempDir dir;
        RunResult r = run_program({TALVIK_DEV_EXE, "check", make_contest(dir, c.files)});
        // The expected line is sought anywhere in the output, so further reports about the same
        // folder do not fail the case.
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << r.output;
        // The severity is read from the expected text, so no separate field can disagree with it:
        // ": warning:" means exit status 0, anything else means 1.
        bool warning_only = std::string(c.expected).find(": warning:") != std::string::npos;
        EXPECT_EQ(r.status, warning_only ? 0 : 1) << r.output;
    }
}

// Every extension of every picture format, in either case, is checked as
// load_picture would take it: the format's sample passes, other bytes fail.
// (The upper-case names are in a folder of their own: Windows names ignore
// case.)
TEST(FolderCheck, ChecksEachPictureExtension) {
    std::map<std::string, std::string> files = {{"Talvik_main.lua", GOOD_INIT}, {"img/board.svg", SVG}};
    std::vector<std::string> broken;
    auto upper = [](std::string s) {
        // The cast matters because toupper is undefined for negative values, which a plain char
        // may hold.
        for (char& c : s)
            c = char(toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // Both tables end with a null pointer, the rows by their name and the extensions by the entry
    // itself. A new format or extension is therefore covered without a change here, provided
    // format_sample can supply it.
    for (const PictureFormatRow* row = PICTURE_FORMATS; row->name; ++row)
        for (const char* const* extension = row->extensions; *extension; ++extension) {
            std::string name = row->name + std::string(*extension);
            files["good/" + name] = picture_test::format_sample(row->format);
            // Each extension gives one good file and two broken ones. The broken names are kept in
            // a list so that they can be looked up in the report and counted.
            for (const std::string& bad : {"bad/" + name, "upper/" + upper(name)}) {
                files[bad] = "not a picture";
                broken.push_back(bad);
            }
        }
    TempDir dir;
    RunResult r = run_program({TALVIK_DEV_EXE, "check", make_contest(dir, files)});
    for (const std::string& name : broken)
        EXPECT_NE(r.output.find(name + ": error: load_picture would refuse this file"), std::string::npos) << name;
    // The exact total shows that the samples under good/ added no errors. The program name in
    // front pins the start of the number, so 12 cannot match inside 112.
    EXPECT_NE(r.output.find("talvik-dev: " + std::to_string(broken.size()) + " errors"), std::string::npos) << r.output;
}

// A sound font passes as the runtime would take it (the sample contest's).
// What the check must not flag: the documented finaliser called as a
// method, a whole rectangle, a rectangle from a variable.
TEST(FolderCheck, DocumentedCallsPass) {
    // The script holds two near misses. The literal rectangle has a computed height, so a field
    // has to be present but need not be a constant. The variable r has just left, yet no warning
    // is expected, because missing fields are reported for a table written in the call itself.
    TempDir dir;
    std::string folder =
        make_contest(dir, {{"Talvik_main.lua",
                            "function setup()\n"
                            "    application:create_window_size(100, 80)\n"
                            "    local window = application:get_window()\n"
                            "    local r = {left = 1}\n"
                            "    window:invalidate({left = 0, top = 0, width = 10, height = math.floor(2.5)})\n"
                            "    window:invalidate(r)\n"
                            "    window:invalidate()\n"
                            "    application:__gc()\n"
                            "end\n"}});
    RunResult r = run_program({TALVIK_DEV_EXE, "check", folder});
    EXPECT_EQ(r.status, 0) << r.output;
    // Nothing about the script (where luacheck is missing, that is said).
    EXPECT_TRUE(lines_containing(r.output, "Talvik_main.lua").empty()) << r.output;
    EXPECT_NE(r.output.find("0 errors"), std::string::npos) << r.output;
}

TEST(FolderCheck, ASoundFontPasses) {
    TempDir dir;
    std::string font = read_file(std::string(TALVIK_SOURCE_DIR) + "/demo/contest/fonts/Lato-Bold.ttf");
    // Without this stop, an empty read would put an empty font into the folder, and the failure
    // below would seem to lie with the check.
    ASSERT_FALSE(font.empty());
    std::string folder = make_contest(dir, {{"Talvik_main.lua", "function setup() end\n"}, {"fonts/Sans.ttf", font}});
    RunResult r = run_program({TALVIK_DEV_EXE, "check", folder});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("0 errors, 0 warnings"), std::string::npos) << r.output;
}

TEST(FolderCheck, SeesWhetherAScriptSetsAGlobalWithoutLuacheck) {
    struct Case {
        const char* source;
        bool sets;
    };
    // An assignment to the bare name counts whatever the value, so "setup = nil" is true. A local,
    // a field or method of t, a comparison with == and text inside a comment or string do not
    // count.
    const Case cases[] = {
        {"function setup() end", true},
        {"setup = function() end", true},
        {"x = 1\nsetup = nil", true},
        {"local function setup() end", false},
        {"local setup = function() end", false},
        {"t.setup = function() end", false},
        {"function t:setup() end", false},
        {"-- function setup() end\nlocal s = 'setup = 1'", false},
        {"if setup == nil then end", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(script_sets_global(c.source, "setup"), c.sets) << c.source;
}

TEST(FolderCheck, AGlobalDefinedInAnotherScriptIsKnown) {
    TempDir dir;
    // The call to helper stands in one script and its definition in another, so globals have to be
    // gathered over the whole folder. With no script defining it, the same name is the "unknown
    // global" error tested above.
    std::string folder =
        make_contest(dir, {{"Talvik_main.lua", "function setup() application:load_script('util.lua') helper() end\n"},
                           {"util.lua", "function helper() return 1 end\n"}});
    RunResult r = run_program({TALVIK_DEV_EXE, "check", folder});
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

namespace {

TEST(PackCheck, PackRunsTheCheckFirstAndNoCheckSkipsIt) {
    TempDir dir;
    std::string folder =
        make_contest(dir, {{"Talvik_main.lua", "function setup() application:load_svgg('a.svg') end\n"}});
    // The misspelt method must stop the pack with status 1 and the check's own message.
    RunResult refused = run_program({TALVIK_PACK_EXE, "pack", folder, dir.file("out.bin")});
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("unknown method 'load_svgg' of Talvik.Application"), std::string::npos)
        << refused.output;
    // The refused run must leave no output file. This also gives the last line its meaning, since
    // the file found there can then come from the second run alone.
    EXPECT_FALSE(path_exists(dir.file("out.bin")));
    RunResult packed = run_program({TALVIK_PACK_EXE, "pack", "--no-check", folder, dir.file("out.bin")});
    EXPECT_EQ(packed.status, 0) << packed.output;
    EXPECT_TRUE(path_exists(dir.file("out.bin")));
}

TEST(PackCheck, ATaskFolderWithoutInitScriptPacksWithWarnings) {
    TempDir dir;
    // The plain check reports a folder without an init script as an error, and an unknown global
    // too. Packing such a folder must succeed, with the unknown global lowered to a warning.
    std::string folder = make_contest(dir, {{"task1.lua", "function task1() return shared_helper() end\n"}});
    RunResult packed = run_program({TALVIK_PACK_EXE, "pack", folder, dir.file("task.bin")});
    EXPECT_EQ(packed.status, 0) << packed.output;
    EXPECT_NE(packed.output.find("warning: unknown global 'shared_helper'"), std::string::npos) << packed.output;
}

}  // namespace
