// What the watchdog of script calls costs: the same calls in a state
// without the count hook through lua_pcall, and in a state with it through
// watched_pcall, as the loop makes them.
//
// 1. 1e6 calls of a handler that returns at once (a mouse move's cost).
// 2. A handler that runs 2e7 loop iterations of arithmetic: Lua counts
//    every instruction for the hook; every few thousand it looks at the clock.
// 3. A draw handler: 300 random 10-segment paths filled on a 640x400
//    surface through the Cairo module, where most of the time is cairo's.
// Each figure is the best of several rounds; the unwatched state is timed
// twice, in alternating rounds, so that its two figures show the noise.
#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lua/cairo/CairoLua.h"
#include "lua/core/ScriptWatch.h"

using namespace talvik;

namespace {

constexpr int CALLS = 1000000;
constexpr int ROUNDS = 7;

lua_State* make_state(bool watched) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    open_cairo_module(L);
    lua_setglobal(L, "Cairo");
    if (watched)
        watch_script_state(L);
    if (luaL_dostring(L, R"(
            function empty() end
            function busy() local x = 0 for i = 1, 20000000 do x = x + i % 7 end return x end
            local surface = Cairo.image_surface_create('rgb24', 640, 400)
            local cr = Cairo.context_create(surface)
            function draw()
                math.randomseed(7)
                local r = math.random
                for p = 1, 300 do
                    cr:set_source_rgb(r(), r(), r())
                    cr:move_to(r() * 640, r() * 400)
                    for s = 1, 10 do cr:line_to(r() * 640, r() * 400) end
                    cr:close_path()
                    cr:fill()
                end
                surface:flush()
            end
        )") != LUA_OK) {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        exit(1);
    }
    return L;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds for count calls of the global function.
double time_calls(lua_State* L, bool watched, const char* function, int count) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i++) {
        lua_getglobal(L, function);
        int status = watched ? watched_pcall(L, 0, 0, 0, "bench") : lua_pcall(L, 0, 0, 0);
        if (status != LUA_OK) {
            fprintf(stderr, "%s failed\n", function);
            exit(1);
        }
    }
    return seconds_since(start);
}

struct Figures {
    double unwatched = 1e30, unwatched_again = 1e30, watched = 1e30;
};

Figures measure(lua_State* plain, lua_State* watched, const char* function, int count) {
    Figures f;
    for (int round = 0; round < ROUNDS; round++) {
        double a = time_calls(plain, false, function, count);
        double w = time_calls(watched, true, function, count);
        double b = time_calls(plain, false, function, count);
        f.unwatched = a < f.unwatched ? a : f.unwatched;
        f.watched = w < f.watched ? w : f.watched;
        f.unwatched_again = b < f.unwatched_again ? b : f.unwatched_again;
    }
    return f;
}

void print(const char* what, const Figures& f, double per, const char* unit) {
    printf("%s unwatched          %8.2f %s\n", what, f.unwatched * per, unit);
    printf("%s unwatched again    %8.2f %s   (noise %+.1f%%)\n", what, f.unwatched_again * per, unit,
           (f.unwatched_again / f.unwatched - 1) * 100);
    printf("%s watched            %8.2f %s   (watchdog %+.1f%%)\n", what, f.watched * per, unit,
           (f.watched / f.unwatched - 1) * 100);
}

}  // namespace

int main() {
    lua_State* plain = make_state(false);
    lua_State* watched = make_state(true);
    print("1e6 empty handler calls:", measure(plain, watched, "empty", CALLS), 1e9 / CALLS, "ns/call");
    print("a 2e7-iteration handler:", measure(plain, watched, "busy", 1), 1e3, "ms     ");
    print("a draw of 300 paths:    ", measure(plain, watched, "draw", 1), 1e3, "ms     ");
    lua_close(plain);
    lua_close(watched);
    return 0;
}
