/*
 * Runs Lua snippets and small archived scripts against a fresh host per test or case, and checks
 * what the script layer gives back. A snippet goes through the host's run() or eval(), and the
 * outcome is read as an eval() string, the text in error(), or log output caught around the call.
 * Init scripts take a longer path: they are looked up in the host's archive, loaded and run, and
 * then their setup() is called. Lua globals live as long as the host, so later checks in a test
 * often depend on what earlier ones left behind.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/Application.h"
#include "lua/Scripting.h"
#include "tests/support/TestSupport.h"
#include "storage/VFS.h"

using namespace talvik;

namespace {

// Runs an archived script as the init script and returns its success; log must not be null. The
// result leaves the lambda through ok because capture_log itself returns the log text.
bool run_init(ScriptHost& host, const std::string& name, std::string* log) {
    ArchiveFile file = host.app()->vfs()->lookup_file(name.c_str());
    EXPECT_TRUE(file.found());
    bool ok = false;
    *log = capture_log([&] { ok = run_init_script(host.L(), file); });
    return ok;
}

// Covers each stage that can fail: loading, running the chunk, finding setup() and calling it. A
// missing setup() logs only a warning, yet the run still counts as failed.
TEST(InitScript, Failures) {
    struct Case {
        const char* what;
        std::string script;
        // Searched for as a substring. The syntax error entry ends after the line number, so the
        // parser's own wording is not tied down.
        std::string logged;
    } cases[] = {
        {"syntax error", "function setup(",
         "[ERR] Could not load script Talvik_main.lua: [string \"Talvik_main.lua\"]:1:"},
        {"error while running", "error('boom')",
         "[ERR] Could not run script Talvik_main.lua: [string \"Talvik_main.lua\"]:1: boom"},
        {"no setup", "x = 1", "[WRN] lua: no setup() function"},
        {"setup is a table", "setup = {}", "[ERR] setup() error: attempt to call a table value"},
        {"setup raises", "function setup() error('inside') end",
         "[ERR] setup() error: [string \"Talvik_main.lua\"]:1: inside"},
    };
    for (const Case& c : cases) {
        // A new host for each case keeps the globals of one script, such as a setup() it defined,
        // from reaching the next.
        ScriptHost host({}, {{"Talvik_main.lua", c.script}});
        std::string log;
        EXPECT_FALSE(run_init(host, "Talvik_main.lua", &log)) << c.what;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
    }
}

TEST(InitScript, RunsChunkThenSetup) {
    ScriptHost host({}, {{"Talvik_main.lua", "order = 'chunk'\nfunction setup() order = order .. ',setup' end"}});
    std::string log;
    EXPECT_TRUE(run_init(host, "Talvik_main.lua", &log)) << log;
    // The chunk sets the variable and setup() appends to it, so this text also shows that each ran
    // once; a second setup() call would give "chunk,setup,setup".
    EXPECT_EQ(host.eval("return order"), "chunk,setup");
}

TEST(InitScript, PrecompiledChunkRunsLikeText) {
    TempDir dir;
    write_file(dir.file("main.lua"), "function setup() Log.info('precompiled ' .. TALVIK_YEAR_STR) end");
    // Bytecode loads only into a Lua of the same version and number layout, so this compiler has
    // to match the Lua that the host embeds.
    RunResult compiled = run_program({"/usr/bin/luac5.2", "-o", dir.file("main.luac"), dir.file("main.lua")});
    ASSERT_EQ(compiled.status, 0) << compiled.output;
    // The entry keeps its .lua name, so only the content tells the loader that this is bytecode.
    ScriptHost host({}, {{"Talvik_main.lua", read_file(dir.file("main.luac"))}});
    std::string log;
    EXPECT_TRUE(run_init(host, "Talvik_main.lua", &log)) << log;
    EXPECT_NE(log.find("[INF] lua: precompiled 2015"), std::string::npos) << log;
}

TEST(Globals, YearLogAndApplication) {
    ScriptHost host;
    EXPECT_EQ(host.eval("return TALVIK_YEAR + 1"), "2016");
    // Joining the type to the value tells the string "2015" from the number 2015, which eval()
    // would return as the same text.
    EXPECT_EQ(host.eval("return type(TALVIK_YEAR_STR) .. TALVIK_YEAR_STR"), "string2015");
    EXPECT_EQ(host.eval("return type(application) .. ' ' .. type(Log.info)"), "userdata function");
    EXPECT_EQ(host.eval("return io ~= nil and os ~= nil and bit32 ~= nil and debug ~= nil and package ~= nil"), "true");
}

// Scripts compute scores: every build must get the same numbers. These
// products are among those that x87 arithmetic, which rounds first to 64
// bits and then to 53, gets one unit wrong.
TEST(ScriptNumbers, ProductsAreRoundedOnceInEveryBuild) {
    ScriptHost host;
    struct Case {
        const char* a;
        const char* b;
        const char* product;
    } cases[] = {
        {"39.552", "73.348", "2901.0600959999997"}, {"96.963", "51.257", "4970.032490999999"},
        {"40.521", "34.316", "1390.518636"},        {"23.545", "26.626", "626.90917000000002"},
        {"13.546", "69.374", "939.74020399999984"},
    };
    // The comparison happens inside Lua because its default number format keeps 14 digits:
    // 2901.0600959999997 would come back as 2901.060096 and hide a difference of one unit. Passing
    // the factors through locals makes the multiplication happen at run time instead of being
    // folded by the Lua compiler.
    for (const Case& c : cases)
        EXPECT_EQ(host.eval(std::string("local a, b = ") + c.a + ", " + c.b + " return a * b == " + c.product), "true")
            << c.a << " * " << c.b;
}

// Percent signs must come out unchanged, so a message is never used as a format string. A number
// is accepted as text, while a table raises an error in the script.
TEST(LogTable, LevelsAndArguments) {
    ScriptHost host;
    std::string log = capture_log(
        [&] { EXPECT_TRUE(host.run("Log.trace('t') Log.info('100% sure %s %d') Log.warning(42) Log.error('e')")); });
    EXPECT_NE(log.find("[TRA] lua: t\n"), std::string::npos);
    EXPECT_NE(log.find("[INF] lua: 100% sure %s %d\n"), std::string::npos);
    EXPECT_NE(log.find("[WRN] lua: 42\n"), std::string::npos);
    EXPECT_NE(log.find("[ERR] lua: e\n"), std::string::npos);
    EXPECT_FALSE(host.run("Log.info({})"));
    EXPECT_NE(host.error().find("bad argument #1 to 'info' (string expected, got table)"), std::string::npos)
        << host.error();
}

TEST(ApplicationObject, ArgsAndDirectories) {
    ScriptHost host({"demo", "--log-to-file"});
    // The count comes first, then the arguments in order: 2, "demo", "--log-to-file".
    EXPECT_EQ(host.eval("local a = application:get_args() return #a .. a[1] .. a[2]"), "2demo--log-to-file");
    EXPECT_EQ(host.eval("local a = application.get_args(application) return a[1]"), "demo");
    EXPECT_EQ(host.eval("return application:get_platform_name()"), TALVIK_PLATFORM_NAME);
    // The directory ends in a separator, so a script can append a file name directly.
    EXPECT_EQ(host.eval("local d = application:get_base_directory() return d:sub(-1)"), PATH_SEPARATOR);
}

TEST(ApplicationObject, WrongObjectNamesTheType) {
    ScriptHost host;
    for (const char* call : {"application.get_args({})", "application.get_args()", "application.stop(1)",
                             "application.have_file(Log, 'x')"}) {
        EXPECT_FALSE(host.run(call)) << call;
        EXPECT_NE(host.error().find("bad argument #1"), std::string::npos) << call << ": " << host.error();
        EXPECT_NE(host.error().find("Talvik.Application expected"), std::string::npos) << call << ": " << host.error();
    }
}

TEST(ApplicationObject, InvokeIdleChecks) {
    ScriptHost host;
    EXPECT_FALSE(host.run("application:invoke_idle(function() end, 3)"));
    // Argument 2 of the method; Lua numbers it 1 in a colon call.
    EXPECT_NE(host.error().find("bad argument #1 to 'invoke_idle' (Two args expected: application and function)"),
              std::string::npos)
        << host.error();
    // Here the object is passed explicitly, so Lua does not leave it out of the count and the same
    // argument is numbered 2.
    EXPECT_FALSE(host.run("application.invoke_idle(application, function() end, 3)"));
    EXPECT_NE(host.error().find("bad argument #2 to 'invoke_idle' (Two args expected: application and function)"),
              std::string::npos)
        << host.error();
    EXPECT_FALSE(host.run("application:invoke_idle(5)"));
    EXPECT_NE(host.error().find("function expected, got number"), std::string::npos) << host.error();
}

TEST(ApplicationObject, IdleQueue) {
    ScriptHost host;
    std::string log = capture_log([&] {
        ASSERT_TRUE(host.run(R"(
            ran = {}
            for i = 1, 10 do application:invoke_idle(function() ran[#ran + 1] = i end) end
        )"));
    });
    // Nine callbacks may wait at once. The tenth is dropped with one log line, but the script that
    // queued it carries on without an error.
    EXPECT_EQ(lines_containing(log, "[ERR] Idle callback limit exceeded").size(), 1u) << log;
    host.app()->run_idle_callbacks();
    EXPECT_EQ(host.eval("return table.concat(ran, ',')"), "1,2,3,4,5,6,7,8,9");

    // A callback queued while the queue runs runs in the same pass, after those before it;
    // an error is logged and the others still run.
    ASSERT_TRUE(host.run(R"(
        ran = {}
        application:invoke_idle(function()
            ran[#ran + 1] = 'a'
            application:invoke_idle(function() ran[#ran + 1] = 'c' end)
        end)
        application:invoke_idle(function() ran[#ran + 1] = 'b' error('idle boom') end)
    )"));
    log = capture_log([&] { host.app()->run_idle_callbacks(); });
    // The first callback queues 'c' behind the second, which records 'b' before it raises, hence
    // a,b,c.
    EXPECT_EQ(host.eval("return table.concat(ran, ',')"), "a,b,c");
    EXPECT_NE(log.find("[ERR] invoke_idle_callback error: test:"), std::string::npos) << log;
    EXPECT_NE(log.find("idle boom"), std::string::npos) << log;
}

// The coroutine that queued the function is already dead when the queue runs, so the callback
// cannot depend on it. If it did not run, done would stay nil and the type would be "nil".
TEST(ApplicationObject, IdleCallbackFromCoroutineRunsAfterItEnds) {
    ScriptHost host;
    ASSERT_TRUE(host.run(R"(
        local co = coroutine.create(function()
            application:invoke_idle(function() done = coroutine.running() end)
        end)
        coroutine.resume(co)
    )"));
    host.app()->run_idle_callbacks();
    EXPECT_EQ(host.eval("return type(done)"), "thread");
}

TEST(ApplicationObject, ScriptsFromTheArchive) {
    ScriptHost host({}, {{"lib.lua", "loaded = (loaded or 0) + 1 return 'value'"},
                         {"bad.lua", "x ="},
                         {"raises.lua", "error('from chunk')"}});
    EXPECT_EQ(host.eval("application:load_script('lib.lua') return loaded"), "1");
    // The chunk returns 'value', but load_script passes nothing on. It does run the file again,
    // which raises loaded to 2.
    EXPECT_EQ(host.eval("return select('#', application:load_script('lib.lua'))"), "0");
    // Loading as a block only compiles. Lua reads loaded before it calls f(), so 2 shows that the
    // chunk had not run by then; running it on load would give 3.
    EXPECT_EQ(host.eval("local f = application:load_script_as_block('lib.lua') return loaded .. f()"), "2value");
    struct Case {
        const char* call;
        const char* message;
    } errors[] = {
        {"application:load_script_as_block('missing.lua')", "Could not open file missing.lua"},
        {"application:load_script('missing.lua')", "Could not open file missing.lua"},
        {"application:load_script('bad.lua')", "[string \"bad.lua\"]:1:"},
        {"application:load_script('raises.lua')", "from chunk"},
    };
    for (const auto& e : errors) {
        EXPECT_FALSE(host.run(e.call)) << e.call;
        EXPECT_NE(host.error().find(e.message), std::string::npos) << e.call << ": " << host.error();
    }
}

TEST(ApplicationObject, ArchiveFilesFromScripts) {
    TempDir dir;
    ScriptHost host({}, {{"a.txt", "A"}});
    std::string out = dir.file("out.txt");
    EXPECT_EQ(host.eval("return tostring(application:have_file('a.txt')) .. tostring(application:have_file('b'))"),
              "truefalse");
    // The data is stored under the output path as its name, and save_file then writes that entry
    // to the path. The extra third argument has no effect on the content.
    ASSERT_TRUE(host.run("application:set_file_data(" + lua_string(out) + ", 'written', 'ignored')")) << host.error();
    ASSERT_TRUE(host.run("application:save_file(" + lua_string(out) + ")")) << host.error();
    EXPECT_EQ(read_file(out), "written");
    EXPECT_FALSE(host.run("application:save_file('nothing')"));
    EXPECT_NE(host.error().find("Could not save file nothing"), std::string::npos);
    // Unlike the Log functions, this refuses a number instead of converting it to text.
    EXPECT_FALSE(host.run("application:set_file_data('x', 12)"));
    EXPECT_NE(host.error().find("string expected, got number"), std::string::npos) << host.error();
    EXPECT_EQ(host.eval("return application:pop_vfs_chain()"), "false");

    std::string debug = dir.file("debug.bin");
    ASSERT_TRUE(host.run("application:save_debug_file(" + lua_string(debug) + ", 'a\\0b')")) << host.error();
    // The explicit length is needed: without it the expected string would end at the zero byte and
    // hold only "a".
    EXPECT_EQ(read_file(debug), std::string("a\0b", 3));
    EXPECT_FALSE(host.run("application:save_debug_file(" + lua_string(debug) + ", 5)"));
    EXPECT_NE(host.error().find("string expected, got number"), std::string::npos) << host.error();
    // The parent directory "no" does not exist, so opening the file already fails.
    EXPECT_FALSE(host.run("application:save_debug_file(" + lua_string(dir.file("no/dir")) + ", 'x')"));
    EXPECT_NE(host.error().find("Could not open file " + dir.file("no/dir") + " for writing"), std::string::npos);
    // A full disk: opening works, the bytes cannot be written.
    std::string log = capture_log([&] { EXPECT_FALSE(host.run("application:save_debug_file('/dev/full', 'x')")); });
    EXPECT_NE(host.error().find("Could not write file /dev/full"), std::string::npos) << host.error();
    EXPECT_EQ(lines_containing(log, "[ERR] Could not write file /dev/full").size(), 1u) << log;
    EXPECT_EQ(host.eval("return application:is_data_file_available('surely-not-there.bin')"), "false");
}

TEST(ApplicationObject, Utf8CodepointByteCount) {
    ScriptHost host;
    // The byte is the value's low 8 bits, beyond 32 bits too.
    struct Case {
        // A Lua expression, pasted into the call. In "2^40 + 0xC3" the power is a multiple of 256,
        // so the low byte stays 0xC3 and the answer is 2.
        const char* value;
        const char* expected;
    } cases[] = {
        {"0x41", "1"},  {"0x00", "1"},        {"0x7F", "1"},         {"0xC3", "2"}, {"0xC2", "2"},
        {"0xDF", "2"},  {"0xE2", "3"},        {"0xEF", "3"},         {"0xF0", "4"}, {"0xF4", "4"},
        {"0x141", "1"}, {"2^40 + 0xC3", "2"}, {"-2^40 + 0xE2", "3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host.eval(std::string("return application.utf8_codepoint_byte_count(") + c.value + ")"), c.expected)
            << c.value;
    // These are continuation bytes, or bytes that cannot start a valid UTF-8 sequence. 0x180 is
    // judged by its low byte 0x80, but the message shows the whole value. The hex digits are lower
    // case because the message is compared as text.
    for (const char* bad : {"0x80", "0xc0", "0xc1", "0xf5", "0xf8", "0xff", "0x180"}) {
        EXPECT_FALSE(host.run(std::string("application.utf8_codepoint_byte_count(") + bad + ")")) << bad;
        EXPECT_NE(host.error().find(std::string("utf8_codepoint_byte_count: Invalid character ") + bad),
                  std::string::npos)
            << host.error();
    }
    // This is a plain function, not a method: a colon call puts the application object where the
    // number belongs.
    EXPECT_FALSE(host.run("application:utf8_codepoint_byte_count(0x41)"));
    EXPECT_NE(host.error().find("number expected"), std::string::npos) << host.error();
}

}  // namespace
