// The one object system behind every script type: a script may call "__gc"
// by hand on any object, after which its methods raise instead of reaching
// freed memory, a second call does nothing, and a released object equals
// nothing.
#include "tests/test_cairo_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "lua/core/LuaType.h"

namespace {

const std::map<std::string, std::string> FILES = {
    {"box.svg",
     "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
     "<rect id='box' width='10' height='10' fill='red'/></svg>"},
};

struct ReleaseCase {
    const char* make;    // an expression giving a fresh object
    const char* method;  // a method call on it, as "o:..."
};

const ReleaseCase RELEASE_CASES[] = {
    {"Cairo.context_create(Cairo.image_surface_create('argb32', 4, 4))", "o:paint()"},
    {"Cairo.image_surface_create('argb32', 4, 4)", "o:get_width()"},
    {"Cairo.image_surface_create('argb32', 4, 4)", "o:get_data()"},
    {"Cairo.pattern_create_rgb(1, 0, 0)", "o:get_type()"},
    {"Cairo.toy_font_face_create('Sans')", "o:get_family()"},
    {"Cairo.scaled_font_create(Cairo.toy_font_face_create('Sans'), Cairo.matrix_create(), Cairo.matrix_create())",
     "o:extents()"},
    {"Cairo.font_options_create()", "o:hash()"},
    {"Cairo.context_create(Cairo.image_surface_create('argb32', 4, 4)):copy_path()", "o:each()"},
    {"application:load_svg('box.svg')", "o:get_width()"},
    {"application:load_svg('box.svg')", "o:create_shape_refs()"},
    {"application:load_svg('box.svg'):create_shape_refs()[1]", "o:id()"},
    {"application:load_svg('box.svg'):create_shape_refs()[1]", "o:hit_test(1, 1)"},
    // The application object last: the host it belongs to is dropped after it.
    {"application", "o:get_platform_name()"},
};

TEST(LuaObjects, EveryKindSurvivesAnExplicitGc) {
    for (const ReleaseCase& c : RELEASE_CASES) {
        ScriptHost host({}, FILES);
        std::string make = std::string("o = ") + c.make;
        ASSERT_TRUE(host.run(make)) << make << "\n" << host.error();
        // The method works before, and the finaliser may run any number of times.
        EXPECT_TRUE(host.run(c.method)) << c.make << "\n" << host.error();
        EXPECT_TRUE(host.run("o:__gc() o:__gc()")) << c.make << "\n" << host.error();
        EXPECT_FALSE(host.run(c.method)) << c.make;
        EXPECT_NE(host.error().find("object has been released"), std::string::npos) << c.make << "\n" << host.error();
        // The real finaliser after the explicit ones.
        EXPECT_TRUE(host.run("o = nil collectgarbage() collectgarbage()")) << host.error();
    }
}

// Records may hold doubles: after the header they keep the
// alignment Lua gives the userdata's block, in the 32-bit build too, where
// a pointer is half as wide as a double.
TEST(LuaObjects, EveryRecordIsAlignedForDoubles) {
    std::vector<std::string> makes = {"application:key_from_password('Tk3bQ9xZ')"};
    for (const ReleaseCase& c : RELEASE_CASES)
        makes.push_back(c.make);
    for (const std::string& make : makes) {
        ScriptHost host({}, FILES);
        ASSERT_TRUE(host.run("o = " + make)) << make << "\n" << host.error();
        lua_getglobal(host.L(), "o");
        auto* header = static_cast<RecordHeader*>(lua_touserdata(host.L(), -1));
        ASSERT_NE(header, nullptr) << make;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(header + 1) % alignof(double), 0u) << make;
        lua_pop(host.L(), 1);
    }
}

// Each pair wraps the same cairo object twice.
const char* const TWIN_CASES[] = {
    "s = Cairo.image_surface_create('argb32', 4, 4) cr = Cairo.context_create(s)"
    " a, b = cr:get_target(), cr:get_target()",
    "s = Cairo.image_surface_create('argb32', 4, 4) cr = Cairo.context_create(s)"
    " a, b = cr:get_source(), cr:get_source()",
    "s = Cairo.image_surface_create('argb32', 4, 4) cr = Cairo.context_create(s)"
    " a, b = cr:get_font_face(), cr:get_font_face()",
    "s = Cairo.image_surface_create('argb32', 4, 4) cr = Cairo.context_create(s)"
    " a, b = cr:get_scaled_font(), cr:get_scaled_font()",
    "a, b = Cairo.font_options_create(), Cairo.font_options_create()",
};

TEST(LuaObjects, ReleasedObjectsEqualNothing) {
    for (const char* make : TWIN_CASES) {
        ScriptHost host;
        ASSERT_TRUE(host.run(make)) << make << "\n" << host.error();
        EXPECT_EQ(host.eval("return a == b"), "true") << make;
        EXPECT_EQ(host.eval("a:__gc() return tostring(a == b) .. tostring(b == a)"), "falsefalse") << make << "\n"
                                                                                                   << host.error();
        EXPECT_EQ(host.eval("b:__gc() return a == b"), "false") << make << "\n" << host.error();
    }
}

TEST(LuaObjects, WrongKindNamesTheExpectedType) {
    ScriptHost host({}, FILES);
    // A light userdata (an animation id is one) and another library's
    // userdata smaller than a record must be refused without being read.
    lua_pushlightuserdata(host.L(), reinterpret_cast<void*>(1));
    lua_setglobal(host.L(), "light");
    lua_newuserdata(host.L(), 0);
    lua_setglobal(host.L(), "tiny");
    expect_errors(
        host,
        {
            {"Cairo.image_surface_create('argb32', 1, 1).get_width(application)",
             "a2cc3c86-4178-4f4f-86b0-05fb962fe6fa expected, got userdata"},
            {"application.get_args(Cairo.font_options_create())", "Talvik.Application expected, got userdata"},
            {"application:load_svg('box.svg').get_width({})", "Talvik.SVGImage expected, got table"},
            {"application:load_svg('box.svg'):create_shape_refs()[1].id()", "Talvik.SVGShape expected, got no value"},
            {"application:save_results('', {}, '', 5, 'k')",
             "Talvik.EncryptionKey or Talvik.PassphraseKey expected, got number"},
            {"Cairo.context_create(Cairo.image_surface_create('argb32', 1, 1)).paint(light)",
             "7fd5d349-407d-4f37-94ca-87b10e659887 expected, got userdata"},
            {"Cairo.image_surface_create('argb32', 1, 1).get_width(tiny)", "expected, got userdata"},
            {"application.get_args(light)", "Talvik.Application expected, got userdata"},
            // A finaliser called on another kind's object is refused like any method.
            {"Cairo.font_options_create().__gc(Cairo.image_surface_create('argb32', 1, 1))",
             "0e57b68d-910d-4ed1-b51d-6b0e957ca5da expected, got userdata"},
        });
}

// Each kind shows its name and the cairo object's address: two objects of
// one cairo object show the same text.
TEST(LuaObjects, CairoObjectsShowTheirKindAndAddress) {
    struct Case {
        const char* make;
        const char* name;
    } cases[] = {
        {"cr", "Cairo.Context"},
        {"s", "Cairo.Surface"},
        {"cr:get_source()", "Cairo.Pattern"},
        {"cr:get_font_face()", "Cairo.FontFace"},
        {"cr:get_scaled_font()", "Cairo.ScaledFont"},
        {"Cairo.font_options_create()", "Cairo.FontOptions"},
        {"cr:copy_path()", "Cairo.Path"},
    };
    ScriptHost host;
    ASSERT_TRUE(host.run("s = Cairo.image_surface_create('argb32', 4, 4) cr = Cairo.context_create(s)"))
        << host.error();
    for (const Case& c : cases) {
        std::string text = host.eval(std::string("return tostring(") + c.make + ")");
        EXPECT_EQ(text.rfind(std::string(c.name) + ": " + POINTER_PREFIX, 0), 0u) << c.make << ": " << text;
    }
    EXPECT_EQ(host.eval("return tostring(cr:get_target()) == tostring(s)"), "true");
    EXPECT_EQ(host.eval("local p = Cairo.pattern_create_rgb(1, 1, 1) p:__gc() return tostring(p)"),
              "Cairo.Pattern: released");
}

}  // namespace
