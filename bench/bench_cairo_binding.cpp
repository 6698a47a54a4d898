// What the Cairo binding costs on top of Lua's own call and of cairo.
//
// 1. 1e6 calls of cr:move_to(x, y) against 1e6 calls of an empty C function
//    given the same arguments: the object check and number reads.
// 2. A frame of 1000 random filled 10-segment paths on a 1280x800 RGB24
//    surface, drawn by a script through the binding and by the same cairo
//    calls from C.
// 3. A paragraph of 120 words in DejaVu Sans 15 wrapped to 400 pixels and
//    drawn: cr:text_layout and cr:show_text_layout against a word wrapper
//    in Lua that measures each candidate line with text_extents and draws
//    it with show_text (what the sample contest did before).
#include "lua/cairo/CairoLua.h"

#include <cairo.h>
#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace talvik;

namespace {

constexpr int CALLS = 1000000;
constexpr int PATHS = 1000;
constexpr int SEGMENTS = 10;
constexpr int WIDTH = 1280, HEIGHT = 800;
constexpr int ROUNDS = 5;
constexpr int VALUES_PER_PATH = 3 + 2 * (SEGMENTS + 1);  // r, g, b, then the points

int empty_function(lua_State*) { return 0; }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs of a Lua chunk.
double time_lua(lua_State* L, const char* code, int rounds = ROUNDS) {
    double best = 1e30;
    for (int round = 0; round < rounds; round++) {
        if (luaL_loadstring(L, code) != LUA_OK) {
            fprintf(stderr, "%s\n", lua_tostring(L, -1));
            exit(1);
        }
        auto start = std::chrono::steady_clock::now();
        if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
            fprintf(stderr, "%s\n", lua_tostring(L, -1));
            exit(1);
        }
        double t = seconds_since(start);
        best = t < best ? t : best;
    }
    return best;
}

void draw_paths_in_c(cairo_t* cr, const std::vector<double>& values) {
    const double* v = values.data();
    for (int p = 0; p < PATHS; p++, v += VALUES_PER_PATH) {
        cairo_set_source_rgb(cr, v[0], v[1], v[2]);
        cairo_move_to(cr, v[3], v[4]);
        for (int s = 1; s <= SEGMENTS; s++)
            cairo_line_to(cr, v[3 + 2 * s], v[4 + 2 * s]);
        cairo_close_path(cr);
        cairo_fill(cr);
    }
}

}  // namespace

int main() {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    open_cairo_module(L);
    lua_setglobal(L, "Cairo");
    lua_pushcfunction(L, empty_function);
    lua_setglobal(L, "empty_function");

    // 1. One call.
    if (luaL_dostring(L,
                      "s = Cairo.image_surface_create('rgb24', 64, 64) cr = Cairo.context_create(s) "
                      "mt = getmetatable(cr) mt.empty_method = empty_function") != LUA_OK) {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }
    double move_to = time_lua(L, "local cr = cr for i = 1, 1000000 do cr:move_to(i, 2) end cr:new_path()");
    double empty_method = time_lua(L, "local cr = cr for i = 1, 1000000 do cr:empty_method(i, 2) end");
    double empty_call = time_lua(L, "local cr, f = cr, empty_function for i = 1, 1000000 do f(cr, i, 2) end");
    // cairo's own share: the same calls from C.
    double c_move_to = 1e30;
    {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 64, 64);
        cairo_t* cr = cairo_create(surface);
        for (int round = 0; round < ROUNDS; round++) {
            auto start = std::chrono::steady_clock::now();
            for (int i = 1; i <= CALLS; i++)
                cairo_move_to(cr, i, 2);
            cairo_new_path(cr);
            double t = seconds_since(start);
            c_move_to = t < c_move_to ? t : c_move_to;
        }
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    printf("1e6 cairo_move_to from C        %8.1f ms  %6.1f ns/call\n", c_move_to * 1e3, c_move_to * 1e9 / CALLS);
    printf("1e6 cr:move_to(x, y)            %8.1f ms  %6.1f ns/call\n", move_to * 1e3, move_to * 1e9 / CALLS);
    printf("1e6 cr:empty_method(x, y)       %8.1f ms  %6.1f ns/call\n", empty_method * 1e3, empty_method * 1e9 / CALLS);
    printf("1e6 empty_function(cr, x, y)    %8.1f ms  %6.1f ns/call\n", empty_call * 1e3, empty_call * 1e9 / CALLS);
    printf("ratio move_to / empty function call:   %.2f\n", move_to / empty_call);
    printf("ratio move_to / empty method call:     %.2f   (goal <= 1.50)\n", move_to / empty_method);
    // Both are method calls: the name lookup is in each.
    printf("binding's own cost per call (move_to - cairo - empty method): %.1f ns\n",
           (move_to - c_move_to - empty_method) * 1e9 / CALLS);
    // What the goal leaves the binding: a method call plus cairo's own work
    // is the least any binding can take.
    printf("ratio with a binding costing nothing (empty method + cairo): %.2f\n",
           (empty_method + c_move_to) / empty_method);

    // 2. A frame of random paths, the same numbers for both.
    std::mt19937 random(2015);
    std::uniform_real_distribution<double> unit(0, 1), xs(0, WIDTH), ys(0, HEIGHT);
    std::vector<double> values;
    for (int p = 0; p < PATHS; p++) {
        for (int c = 0; c < 3; c++)
            values.push_back(unit(random));
        for (int s = 0; s <= SEGMENTS; s++) {
            values.push_back(xs(random));
            values.push_back(ys(random));
        }
    }
    lua_createtable(L, int(values.size()), 0);
    for (size_t i = 0; i < values.size(); i++) {
        lua_pushnumber(L, values[i]);
        lua_rawseti(L, -2, int(i + 1));
    }
    lua_setglobal(L, "values");
    const char* script = R"(
        local cr, v = fcr, values
        local i = 1
        for p = 1, 1000 do
            cr:set_source_rgb(v[i], v[i + 1], v[i + 2])
            cr:move_to(v[i + 3], v[i + 4])
            for s = 1, 10 do cr:line_to(v[i + 3 + 2 * s], v[i + 4 + 2 * s]) end
            cr:close_path()
            cr:fill()
            i = i + 25
        end
        frame:flush()
    )";
    // Both draw on one surface through one context.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH, HEIGHT);
    cairo_t* cr = cairo_create(surface);
    push_surface(L, surface);
    lua_setglobal(L, "frame");
    push_context(L, cr);
    lua_setglobal(L, "fcr");
    // The two alternate, so that a change in the machine's load hits both.
    double script_frame = 1e30, c_frame = 1e30;
    for (int round = 0; round < ROUNDS; round++) {
        double t = time_lua(L, script, 1);
        script_frame = t < script_frame ? t : script_frame;
        auto start = std::chrono::steady_clock::now();
        draw_paths_in_c(cr, values);
        cairo_surface_flush(surface);
        t = seconds_since(start);
        c_frame = t < c_frame ? t : c_frame;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    printf("frame of 1000 paths, script     %8.2f ms\n", script_frame * 1e3);
    printf("frame of 1000 paths, C          %8.2f ms\n", c_frame * 1e3);
    printf("ratio script frame / C frame:          %.3f  (goal <= 1.08)\n", script_frame / c_frame);

    // 3. A paragraph, laid out and drawn 200 times each way.
    if (luaL_dostring(L, R"(
        ps = Cairo.image_surface_create("rgb24", 480, 600)
        pcr = Cairo.context_create(ps)
        pcr:select_font_face("DejaVu Sans")
        pcr:set_font_size(15)
        local words = {}
        for i = 1, 120 do words[i] = ({"Every", "author", "writes", "a", "wrapper", "by", "hand", "today,"})[i % 8 + 1] end
        paragraph = table.concat(words, " ")
        function wrap_in_lua(cr, text, x, y, width)
            local line = ""
            local function flush() cr:move_to(x, y) cr:show_text(line) y = y + 22 line = "" end
            for word in text:gmatch("%S+") do
                local candidate = line == "" and word or line .. " " .. word
                if line ~= "" and cr:text_extents(candidate).x_advance > width then
                    flush()
                    line = word
                else
                    line = candidate
                end
            end
            if line ~= "" then flush() end
        end
    )") != LUA_OK) {
        fprintf(stderr, "%s\n", lua_tostring(L, -1));
        return 1;
    }
    double layout = 1e30, lua_wrap = 1e30;
    for (int round = 0; round < ROUNDS; round++) {
        double t = time_lua(L,
                            "for i = 1, 200 do local l = pcr:text_layout(paragraph, {width = 400}) "
                            "pcr:move_to(10, 10) pcr:show_text_layout(l) end",
                            1);
        layout = t < layout ? t : layout;
        t = time_lua(L, "for i = 1, 200 do wrap_in_lua(pcr, paragraph, 10, 22, 400) end", 1);
        lua_wrap = t < lua_wrap ? t : lua_wrap;
    }
    printf("paragraph, text_layout + show   %8.3f ms\n", layout * 1e3 / 200);
    printf("paragraph, wrapper in Lua       %8.3f ms\n", lua_wrap * 1e3 / 200);
    lua_close(L);
    return 0;
}
