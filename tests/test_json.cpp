// JSON text and scripting values through the application's methods, in a
// real scripting state of the runtime.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"

using namespace std::string_literals;

namespace {

// Renders a value canonically: tables with sorted keys, numbers with 17
// digits, strings quoted (zero bytes visible).
const char SHOW[] = R"(
function show(v)
  if type(v) == 'number' then return string.format('%.17g', v) end
  if type(v) == 'string' then return string.format('%q', v) end
  if type(v) ~= 'table' then return tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. '=' .. show(v[k]) end
  return '{' .. table.concat(parts, ',') .. '}'
end
)";

// Writes each byte as a backslash and three decimal digits, so "[1" becomes "\091\049" inside
// quotes. Quotes, backslashes, line ends and zero bytes thus reach the Lua parser as plain data.
// The width stays at three because Lua reads up to three digits: a shorter escape would swallow a
// digit that follows it.
std::string lua_quote(const std::string& text) {
    std::string out = "\"";
    // The bytes are taken as unsigned: where char is signed, 0xff would become -1 and print as a
    // ten-digit number that buf cuts short.
    for (unsigned char c : text) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\%03u", c);
        out += buf;
    }
    return out + "\"";
}

// gtest builds a new fixture for each test, so each has its own scripting state and globals such
// as a and o do not carry over.
class JsonTest : public testing::Test {
protected:
    // SHOW defines a global function, which is how the later chunks can call show(). A fatal
    // failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(host.run(SHOW)) << host.error(); }
    // Gives one string for either outcome: the rendered value, or the raised error with "error: "
    // before it. The tables of cases can therefore hold values and failures side by side.
    std::string load(const std::string& text) {
        return host.eval("return show(application:load_json_from_string(" + lua_quote(text) + "))");
    }
    // The files that load_json finds by name. The text of bad.json stops after its comma, so
    // parsing it must fail at the end of the file.
    ScriptHost host{{}, {{"data/task.json", R"({"title": "T", "answers": [1, 2]})"}, {"bad.json", "[1,"}}};
};

TEST_F(JsonTest, LoadsTextAsScriptingValues) {
    struct Case {
        const char* text;
        std::string expected;  // show() of the value, or the start of the error
    };
    // In the errors, "test:1:" is the script's chunk and line, and the numbers after <string> are
    // the line and column in the JSON text. The column is that of the token's last character: "42"
    // fails at column 2. A null leaves its index empty without moving the later ones, and 2^53 + 1
    // lies between two doubles and loads as 2^53.
    const Case cases[] = {
        {"[1, null, 3]", "{1=1,3=3}"},
        {R"({"a": null})", "{}"},
        {"[]", "{}"},
        {"{}", "{}"},
        {R"({"a": {"b": [true, false]}})", "{a={b={1=true,2=false}}}"},
        {R"({"k": 1, "k": 2})", "{k=2}"},
        {"[1.5, -0.25, 1e300]", "{1=1.5,2=-0.25,3=1.0000000000000001e+300}"},
        // Integers keep their value; beyond 2^53 the nearest number.
        {"[2147483647, 2147483648, 4294967296, 4294967297, 5000000000, -2147483649]",
         "{1=2147483647,2=2147483648,3=4294967296,4=4294967297,5=5000000000,6=-2147483649}"},
        {"[9007199254740993, -9223372036854775808]", "{1=9007199254740992,2=-9.2233720368547758e+18}"},
        {R"(["caf\u00e9", "x\/y", "a\u0000b"])", "{1=\"caf\xc3\xa9\",2=\"x/y\",3=\"a\\0b\"}"},
        {R"({"a\u0000b": 1})", "error: test:1: <string>:1:"},
        {"42", "error: test:1: <string>:1:2: '[' or '{' expected near '42'"},
        {"\"text\"", "error: test:1: <string>:1:"},
        {"[", "error: test:1: <string>:1:1: ']' expected near end of file"},
        {R"({"a": 1} x)", "error: test:1: <string>:1:10: end of file expected near 'x'"},
        {"[\"\xff\"]", "error: test:1: <string>:1:"},
        {"[1e400]", "error: test:1: <string>:1:6: real number overflow"},
        {"", "error: test:1: <string>:"},
    };
    for (const Case& c : cases) {
        // Cutting the result to the expected length lets an entry give only the start of a
        // message. A result shorter than that is compared as it is, and fails.
        std::string got = load(c.text);
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << "text: " << c.text;
    }
}

// The whole string is the text: bytes after a zero byte are trailing garbage.
TEST_F(JsonTest, BytesAfterAZeroByteAreTrailingGarbage) {
    // C++ turns the doubled backslash into one, and Lua then reads \0 as a zero byte, since the g
    // ends the escape. The six characters of "[1, 2]" are a complete array, so the zero byte is
    // the garbage at column 7.
    EXPECT_EQ(host.eval("return show(application:load_json_from_string('[1, 2]\\0garbage'))"),
              "error: test:1: <string>:1:7: end of file expected");
    // The s suffix makes a std::string of the literal's full length. As a plain char pointer the
    // text would end at the zero byte, and the case would test an unclosed string instead.
    EXPECT_EQ(load("[\"a\0b\"]"s), "error: test:1: <string>:1:4: control character 0x0");
    // The raw string passes C++ unchanged, Lua halves the doubled backslashes, and the JSON parser
    // then sees the eight short escapes. Comparing inside Lua avoids quoting the control
    // characters a third time.
    EXPECT_EQ(
        host.eval(
            R"(return application:load_json_from_string('["\\"\\\\\\/\\b\\f\\n\\r\\t"]')[1] == '"\\/\b\f\n\r\t')"),
        "true");
}

// Numbers come out as strtod reads them, integers exactly up to 2^53.
TEST_F(JsonTest, NumbersReadAsStrtodReadsThem) {
    // Among these are the largest double, the smallest subnormal, integers past 2^53 and more
    // digits than a double holds. 1e-400 underflows to zero and is accepted, unlike 1e400, which
    // is an overflow error.
    const char* texts[] = {
        "0.05",
        "0.1",
        "-0.0",
        "1.5e3",
        "1E-5",
        "123.456e-2",
        "0.000000000000000000000000123",
        "3.141592653589793238462643383279",
        "1.7976931348623157e308",
        "5e-324",
        "2.2250738585072011e-308",
        "9007199254740993.0",
        "123456789012345678901234567890.5",
        "1e-400",
        "4.35e22",
        "0.30000000000000004",
        "1234567890123456789",
        "-9223372036854775807",
        "100000000000000000000e-20",
        "7e+22",
        "8.5e-23",
    };
    for (const char* text : texts) {
        char expected[64];
        // Seventeen significant digits tell any two doubles apart, so equal texts mean equal
        // values. The sign of -0.0 is checked too, as it prints as "-0".
        snprintf(expected, sizeof expected, "{1=%.17g}", strtod(text, nullptr));
        EXPECT_EQ(load(std::string("[") + text + "]"), expected) << text;
    }
}

// Containers larger than the parser gathers at once, nulls, names met twice.
TEST_F(JsonTest, LargeContainersAndRepeatedNames) {
    std::string array = "[", object = "{";
    for (int i = 1; i <= 1000; ++i) {
        // Each seventh element is null, 142 of the 1000. The last one, 1000, is not a multiple of
        // 7, so a[1000] must hold a value.
        array += (i > 1 ? "," : "") + (i % 7 == 0 ? std::string("null") : std::to_string(i));
        // Names run k1 to k699, then k0 for 700, then k1 to k300 again for 701 to 1000. Values
        // divisible by 3 become null, so either the first or the second value of a repeated name
        // may be the null one.
        object += std::string(i > 1 ? ",\"k" : "\"k") + std::to_string(i % 700) +
                  "\":" + (i % 3 == 0 ? "null" : std::to_string(i));
    }
    array += "]";
    object += "}";
    // The results stay in globals, because the checks below run as separate chunks.
    ASSERT_TRUE(host.run("a = application:load_json_from_string(" + lua_quote(array) +
                         ") "
                         "o = application:load_json_from_string(" +
                         lua_quote(object) + ")"))
        << host.error();
    // A zero sum of k - v fits elements that kept their own index; had the nulls been squeezed
    // out, the later values would sit at lower keys. The count is 1000 - 142 = 858.
    EXPECT_EQ(host.eval("local n, sum = 0, 0 for k, v in pairs(a) do n = n + 1 sum = sum + k - v end "
                        "return n .. ' ' .. sum .. ' ' .. tostring(a[7]) .. ' ' .. a[1000]"),
              std::to_string(1000 - 1000 / 7) + " 0 nil 1000");
    // k1..k300 come twice: the later wins, and a later null removes the name.
    EXPECT_EQ(host.eval("local n = 0 for k in pairs(o) do n = n + 1 end "
                        "return n .. ' ' .. o.k1 .. ' ' .. tostring(o.k2) .. ' ' .. o.k3 .. ' ' .. o.k0"
                        " .. ' ' .. tostring(o.k303) .. ' ' .. o.k302"),
              "467 701 nil 703 700 nil 302");
}

// A load rests the collector; the script's own setting is back afterwards,
// whether the load succeeded or failed, and the tree it made is collected.
TEST_F(JsonTest, LoadsLeaveTheCollectorAsTheScriptHadIt) {
    // The second text breaks off inside nested containers, so that load fails with part of its
    // tree already built.
    const char* loads[] = {"[1, {\"a\": [2, 3]}]", "[1, {\"a\": [2,"};
    for (const char* text : loads) {
        for (const char* setting : {"restart", "stop"}) {
            // pcall swallows the error of the broken text so that the chunk goes on to ask for the
            // collector's state. It needs the function itself, so application is passed by hand as
            // the object.
            std::string code = std::string("collectgarbage('") + setting +
                               "') pcall(application.load_json_from_string, application, " + lua_quote(text) +
                               ") return tostring(collectgarbage('isrunning'))";
            EXPECT_EQ(host.eval(code), setting == std::string("restart") ? "true" : "false") << setting << " " << text;
        }
    }
    // The loop above ends with the collector stopped, hence the restart. The 20 loads make 100000
    // inner tables, far more than the 256 KB of slack could hide if they stayed reachable. Full
    // collections before and after make the two counts comparable.
    EXPECT_EQ(host.eval("collectgarbage('restart') collectgarbage() local before = collectgarbage('count') "
                        "for i = 1, 20 do application:load_json_from_string('[' .. string.rep('[1, 2, 3],', 5000) "
                        ".. '0]') end collectgarbage() return tostring(collectgarbage('count') < before + 256)"),
              "true");
}

TEST_F(JsonTest, EscapesUnicodeAndMessages) {
    struct Case {
        std::string text;
        std::string expected;  // show() of the value, or the start of the error
    };
    const Case cases[] = {
        {R"(["\u00e9\u20AC\ud83d\ude00"])", "{1=\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}"},
        {R"({"\u0041\u00e9": "x"})", "{A\xc3\xa9=\"x\"}"},
        {R"(["\ud83d"])", R"(error: test:1: <string>:1:8: invalid Unicode '\uD83D')"},
        {R"(["\ud83d\u0041"])", R"(error: test:1: <string>:1:8: invalid Unicode '\uD83D\u0041')"},
        {R"(["\ude00"])", R"(error: test:1: <string>:1:8: invalid Unicode '\uDE00')"},
        {R"(["\x"])", R"(error: test:1: <string>:1:4: invalid escape near '"\x')"},
        {R"(["\u12"])", "error: test:1: <string>:1:"},
        {"[\"a\nb\"]", "error: test:1: <string>:1:4: control character 0xa near '\"a"},
        {"[\"\xc3\"]", "error: test:1: <string>:1:3: unable to decode byte 0xc3"},
        {"[\"\xed\xa0\x80\"]", "error: test:1: <string>:1:3: unable to decode byte 0xed"},
        {"[\"abc", "error: test:1: <string>:1:5: premature end of input near '\"abc'"},
        {"[01]", "error: test:1: <string>:1:3: invalid token near '01'"},
        {"[-]", "error: test:1: <string>:1:2: invalid token near '-'"},
        {"[1.]", "error: test:1: <string>:1:3: invalid token near '1.'"},
        {"[9223372036854775808]", "error: test:1: <string>:1:20: too big integer"},
        {"[-9223372036854775809]", "error: test:1: <string>:1:21: too big negative integer"},
        {"[tru]", "error: test:1: <string>:1:4: invalid token near 'tru'"},
        {"[1,]", "error: test:1: <string>:1:4: unexpected token near ']'"},
        {"{\"a\" 1}", "error: test:1: <string>:1:6: ':' expected near '1'"},
        {"{\"a\": 1,}", "error: test:1: <string>:1:9: string or '}' expected near '}'"},
        {"{\"a\": 1 \"b\"}", "error: test:1: <string>:1:11: '}' expected near '\"b\"'"},
        {"[1\n,\n2 3]", "error: test:1: <string>:3:3: ']' expected near '3'"},
    };
    for (const Case& c : cases) {
        std::string got = load(c.text);
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << "text: " << c.text;
    }
}

TEST_F(JsonTest, LoadsArchiveFiles) {
    EXPECT_EQ(host.eval("return show(application:load_json('data/task.json'))"), "{answers={1=1,2=2},title=\"T\"}");
    // A missing file raises an error rather than giving nil.
    EXPECT_EQ(host.eval("return show(application:load_json('missing.json'))"),
              "error: test:1: Could not open file missing.json");
    // Parse errors of a file carry its name where those of a string say <string>.
    EXPECT_EQ(host.eval("return show(application:load_json('bad.json'))"),
              "error: test:1: bad.json:1:3: ']' expected near end of file");
}

TEST_F(JsonTest, DumpsExactTexts) {
    struct Case {
        const char* value;  // a Lua expression
        // A null pointer skips that form. Entries that write two names in one object give no
        // compact text, so this table does not fix the order of names there; the pretty texts have
        // them sorted.
        const char* compact;
        const char* pretty;
    };
    // An empty table has no keys to make it an array and is written as {}, whereas {0/0} is an
    // array whose only element is left out, giving []. Whole numbers that fit a signed 64-bit
    // integer are written in digits, as -2^63 is, unless given an exponent like 1e22; 2^63 no
    // longer fits. A lone number, string, boolean or nil gives nil instead of an error.
    const Case cases[] = {
        {"{10, 20, 30}", "[10,20,30]", "[\n  10,\n  20,\n  30\n]"},
        {"{}", "{}", "{}"},
        {"{3.0, 0.1, -0.0, 2^53, 2^63}", "[3,0.10000000000000001,0,9007199254740992,9.2233720368547758e18]",
         "[\n  3,\n  0.10000000000000001,\n  0,\n  9007199254740992,\n  9.2233720368547758e18\n]"},
        {"{b = 1, a = 'x/y'}", nullptr, "{\n  \"a\": \"x\\/y\",\n  \"b\": 1\n}"},
        {"{list = {1, {true, false}}}", "{\"list\":[1,[true,false]]}",
         "{\n  \"list\": [\n    1,\n    [\n      true,\n      false\n    ]\n  ]\n}"},
        {"{'caf\\195\\169', 'a\\0b'}", "[\"caf\xc3\xa9\",\"a\\u0000b\"]", "[\n  \"caf\xc3\xa9\",\n  \"a\\u0000b\"\n]"},
        // Values that JSON has no form for are left out; the rest is written.
        {"{'ok', '\\255', 0/0, 1/0, 2}", "[\"ok\",2]", "[\n  \"ok\",\n  2\n]"},
        {"{a = '\\255', b = 1, ['\\255'] = 2}", "{\"b\":1}", "{\n  \"b\": 1\n}"},
        // Keys 1..n are an array wherever the table keeps them.
        {"(function() local t = {x = 1} t.x = nil for i = 1, 3 do t[i] = i * 10 end return t end)()", "[10,20,30]",
         "[\n  10,\n  20,\n  30\n]"},
        {"(function() local t = {} for i = 40, 1, -1 do t[i] = i end return {n = 1, t = t} end)()", nullptr,
         "{\n  \"n\": 1,\n  \"t\": [\n    1,\n    2,\n    3,\n    4,\n    5,\n    6,\n    7,\n    8,\n    9,\n    10,\n"
         "    11,\n    12,\n    13,\n    14,\n    15,\n    16,\n    17,\n    18,\n    19,\n    20,\n    21,\n    22,\n"
         "    23,\n    24,\n    25,\n    26,\n    27,\n    28,\n    29,\n    30,\n    31,\n    32,\n    33,\n    34,\n"
         "    35,\n    36,\n    37,\n    38,\n    39,\n    40\n  ]\n}"},
        {"{1e300, -1.5e-7, 1e22, 123456789.25, 2^-1074, -2^63}",
         "[1.0000000000000001e300,-1.4999999999999999e-7,1e22,123456789.25,4.9406564584124654e-324,"
         "-9223372036854775808]",
         nullptr},
        {"{'\\1\\31\\127\"\\\\'}", "[\"\\u0001\\u001F\x7f\\\"\\\\\"]", nullptr},
        {"{{}, {{}}, {0/0}}", "[{},[{}],[]]", "[\n  {},\n  [\n    {}\n  ],\n  []\n]"},
        {"5", "nil", "nil"},
        {"'text'", "nil", "nil"},
        {"nil", "nil", "nil"},
        {"true", "nil", "nil"},
        {"0/0", "nil", "nil"},
    };
    for (const Case& c : cases) {
        if (c.compact) {
            EXPECT_EQ(host.eval(std::string("return application:dump_as_json(") + c.value + ")"), c.compact) << c.value;
        }
        if (c.pretty) {
            EXPECT_EQ(host.eval(std::string("return application:dump_as_json_pretty(") + c.value + ")"), c.pretty)
                << c.value;
        }
    }
}

TEST_F(JsonTest, RefusesValuesWithoutJsonForm) {
    struct Case {
        const char* code;
        const char* error;
    };
    // The self-reference need not pass through the outermost table: in the second such case t.a is
    // reached again from below itself. The depth case wraps an empty table 1000 times, making 1001
    // levels, one too many. A missing argument is an error, although an explicit nil just gives
    // nil.
    const Case cases[] = {
        {"application:dump_as_json({1, [3] = 3})", "json_dump: Non-sequential array: got idx 3, expected 2"},
        {"application:dump_as_json({[2] = 2})", "json_dump: Non-sequential array: got idx 2, expected 1"},
        {"application:dump_as_json({1, [1.5] = 2})", "json_dump: Non-sequential array: got idx 1.5, expected 2"},
        {"application:dump_as_json({1, 2, x = 1})", "json_dump: String key 'x' in non-object table"},
        {"application:dump_as_json({[true] = 1})", "json_dump: Got boolean key, expected number or string"},
        // The loader refuses such names, so the dump does too.
        {"application:dump_as_json({['a\\0b'] = 1})", "json_dump: Key 'a\\0b' holds a zero byte"},
        {"application:dump_as_json_pretty({x = {['\\0'] = 1}})", "json_dump: Key '\\0' holds a zero byte"},
        {"application:dump_as_json({function() end})", "json_dump: Unexpected type function"},
        {"application:dump_as_json({a = {b = coroutine.create(print)}})", "json_dump: Unexpected type thread"},
        {"application:dump_as_json()", "json_dump: Unexpected type no value"},
        {"application:dump_as_json_pretty(print)", "json_dump: Unexpected type function"},
        {"local t = {} t[1] = t application:dump_as_json(t)", "json_dump: Table contains itself"},
        {"local t = {a = {b = {}}} t.a.b.c = t.a application:dump_as_json_pretty(t)",
         "json_dump: Table contains itself"},
        {"local t = {} for i = 1, 1000 do t = {t} end application:dump_as_json(t)",
         "json_dump: Tables nested deeper than 1000 levels"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(host.run(c.code)) << c.code;
        // The whole message is compared, including the script position in front of it.
        EXPECT_EQ(host.error(), std::string("test:1: ") + c.error) << c.code;
    }
}

TEST_F(JsonTest, MixedKeysFailWhicheverComesFirst) {
    // Number keys kept in the hash part, with a gap: which key is met first varies.
    EXPECT_FALSE(host.run("local t = {} for i = 3, 1, -1 do t[i] = i end t[5] = 5 application:dump_as_json(t)"));
    // rfind with position 0 matches only at the start of the text. The index that follows is left
    // open, as it depends on the key met first.
    EXPECT_EQ(host.error().rfind("test:1: json_dump: Non-sequential array: got idx ", 0), 0u) << host.error();

    // Traversal order decides which message is raised; both name the fault.
    EXPECT_FALSE(host.run("application:dump_as_json({x = 1, [5] = 2})"));
    // If x comes first the table counts as an object and 5 is the wrong kind of key; if 5 comes
    // first it counts as an array, which must begin at 1.
    EXPECT_TRUE(host.error().find("json_dump: Numeric key '5' in non-array table") != std::string::npos ||
                host.error().find("json_dump: Non-sequential array: got idx 5, expected 1") != std::string::npos)
        << host.error();
}

TEST_F(JsonTest, DeepAndSharedTablesWithinTheLimit) {
    // The innermost value is a number, so there are exactly 1000 tables, the deepest nesting
    // allowed, and the loader must take the same depth back. In Lua .. binds tighter than ==, so
    // two complete strings are compared.
    EXPECT_EQ(host.eval("local t = 1 for i = 1, 1000 do t = {t} end "
                        "local text = application:dump_as_json(t) "
                        "return #text .. ' ' .. show(application:load_json_from_string(text)) == "
                        "#text .. ' ' .. show(t)"),
              "true");
    // The same table may appear repeatedly as long as it is not inside itself. A check that
    // refused each table already seen would wrongly reject this.
    EXPECT_EQ(host.eval("local s = {1} return application:dump_as_json({s, {s}, s})"), "[[1],[[1]],[1]]");
}

TEST_F(JsonTest, RoundTripKeepsValues) {
    // A zero byte is allowed in a string value, though not in a name. The empty table survives
    // because {} and [] both load as an empty table, and show() sorts keys, so traversal order
    // cannot make the two texts differ.
    EXPECT_EQ(host.eval("local t = {name = 'x/\\0y', list = {1, 2.5, -3, 4294967296, true, false, {}},"
                        " nested = {deeper = {'\\226\\130\\172'}}} "
                        "return show(application:load_json_from_string(application:dump_as_json(t))) == show(t)"),
              "true");
}

// A failing dump releases the tree built so far (the sanitizer build's leak
// check sees it), and the state stays usable.
TEST_F(JsonTest, FailedDumpReleasesItsTree) {
    for (int i = 0; i < 50; ++i) {
        // The fault lies in the innermost table, behind a sibling array and two levels of objects,
        // so a tree may be partly built when the dump fails.
        EXPECT_FALSE(host.run("application:dump_as_json({{1, 2, 'three'}, {a = {b = {'x', c = print}}}})"));
        // Here the failure is a cycle, met after the list's first two elements.
        EXPECT_FALSE(host.run("local t = {list = {1, 2}} t.list[3] = t application:dump_as_json_pretty(t)"));
    }
    EXPECT_TRUE(host.run("collectgarbage()"));
    EXPECT_EQ(host.eval("return application:dump_as_json({1})"), "[1]");
}

}  // namespace
