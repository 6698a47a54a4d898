// Helpers of the Cairo module tests: a scripting host with a few Lua
// functions that read pixels back, and tables of expected script errors.
#pragma once

#include "tests/support/TestSupport.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// px(surface, x, y) gives the pixel as "aarrggbb" from get_data's bytes,
// which are in memory order b, g, r, a.
inline const char* CAIRO_TEST_PRELUDE = R"lua(
function px(s, x, y)
  local data, stride = s:get_data()
  local i = y * stride + x * 4 + 1
  local b, g, r, a = data:byte(i, i + 3)
  return string.format("%02x%02x%02x%02x", a, r, g, b)
end
function canvas(w, h)
  local s = Cairo.image_surface_create("argb32", w or 20, h or 20)
  return s, Cairo.context_create(s)
end
)lua";

// cairo and the font libraries keep caches for the life of the process;
// the leak checker of the sanitizer build would report them at exit.
class CairoCacheCleanup : public testing::Environment {
public:
    void TearDown() override {
        cairo_debug_reset_static_data();
        release_font_caches();
    }
};
inline testing::Environment* const CAIRO_CACHE_CLEANUP = testing::AddGlobalTestEnvironment(new CairoCacheCleanup);

class CairoTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host.run(CAIRO_TEST_PRELUDE)) << host.error(); }

    void run(const std::string& code) { EXPECT_TRUE(host.run(code)) << code << "\n" << host.error(); }
    std::string eval(const std::string& code) { return host.eval(code); }

    ScriptHost host;
};

// A chunk that must raise, and a text its message must contain.
struct ScriptError {
    const char* code;
    const char* message;
};

inline void expect_errors(ScriptHost& host, const std::vector<ScriptError>& cases) {
    for (const ScriptError& c : cases) {
        EXPECT_FALSE(host.run(c.code)) << c.code;
        EXPECT_NE(host.error().find(c.message), std::string::npos)
            << c.code << "\n  expected: " << c.message << "\n  got: " << host.error();
    }
}
