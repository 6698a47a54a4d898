// load_json of documents of 1, 10 and 50 MB and dump_as_json of the tables
// they give, beside lua-cjson's decode and encode of the same text and
// tables in the same Lua state (Debian's lua-cjson, loaded with require
// "cjson"), and jansson's parse and dump alone; each size with its cost per
// MB, so that a cost growing with the size shows.
#include <jansson.h>
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lua/JsonLua.h"

using namespace talvik;

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Task records of the kind contests keep: numbers, texts, flags, lists.
std::string make_document(size_t target_bytes) {
    std::string text = "{\"tasks\":[";
    char record[512];
    for (int i = 0; text.size() < target_bytes; ++i) {
        snprintf(record, sizeof record,
                 "%s{\"id\":%d,\"title\":\"Task %d: f\\u00e9rias / p\\u00e1scoa\",\"score\":%d.%d,"
                 "\"solved\":%s,\"answers\":[%d,%d,%d,\"choice-%d\"],"
                 "\"meta\":{\"level\":%d,\"tags\":[\"logic\",\"grid\"],\"hint\":null}}",
                 i ? "," : "", i, i, i % 100, i % 7, i % 2 ? "true" : "false", i, i * 3, i * 7, i % 5, i % 6);
        text += record;
    }
    return text + "],\"count\":1}";
}

int load(lua_State* L) {
    size_t length;
    const char* text = lua_tolstring(L, 1, &length);
    load_json_buffer(L, "<bench>", text, length);
    return 1;
}

int dump(lua_State* L) {
    push_json_text(L, 1, JsonStyle::COMPACT);
    return 1;
}

// The fastest of a few runs: the figure least disturbed by other work.
template <class Fn>
double best_of(int runs, Fn fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        double start = now_ms();
        fn();
        best = std::min(best, now_ms() - start);
    }
    return best;
}

// Calls the function at registry reference fn with the value at registry
// reference arg and keeps the result's size: the call's time in ms. The
// garbage is collected after and timed apart (into collect_ms when given):
// it is the script's whenever it drops the tables, and the allocator's work
// in it grows with their number whoever made them.
double time_call(lua_State* L, int fn, int arg, size_t* result_size, double* collect_ms = nullptr) {
    double start = now_ms();
    lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
    lua_rawgeti(L, LUA_REGISTRYINDEX, arg);
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        fprintf(stderr, "bench_json: %s\n", lua_tostring(L, -1));
        exit(1);
    }
    double called = now_ms();
    if (result_size)
        *result_size = lua_rawlen(L, -1);
    lua_pop(L, 1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (collect_ms)
        *collect_ms = std::min(*collect_ms, now_ms() - called);
    return called - start;
}

struct Figures {
    double mb = 0;
    double load_ms = 1e300, decode_ms = 1e300, dump_ms = 1e300, encode_ms = 1e300;
    double load_collect_ms = 1e300, decode_collect_ms = 1e300;
    double parse_ms = 0, jansson_dump_ms = 0;
};

Figures measure(size_t bytes, int runs, bool* have_cjson) {
    Figures f;
    std::string text = make_document(bytes);
    f.mb = double(text.size()) / 1e6;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);

    lua_pushlstring(L, text.data(), text.size());
    int text_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, load);
    int load_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, dump);
    int dump_ref = luaL_ref(L, LUA_REGISTRYINDEX);

    // The tables every dump writes: what load_json gives (no null markers).
    lua_rawgeti(L, LUA_REGISTRYINDEX, load_ref);
    lua_rawgeti(L, LUA_REGISTRYINDEX, text_ref);
    lua_pcall(L, 1, 1, 0);
    int tables_ref = luaL_ref(L, LUA_REGISTRYINDEX);

    *have_cjson = luaL_dostring(L, "return require 'cjson'") == LUA_OK;
    int decode_ref = LUA_NOREF, encode_ref = LUA_NOREF;
    if (*have_cjson) {
        lua_getfield(L, -1, "decode");
        decode_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_getfield(L, -1, "encode");
        encode_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_settop(L, 0);

    // Alternating rounds, so that a slow spell of the machine hits both sides.
    size_t size = 0;
    for (int round = 0; round < runs; ++round) {
        f.load_ms = std::min(f.load_ms, time_call(L, load_ref, text_ref, nullptr, &f.load_collect_ms));
        f.dump_ms = std::min(f.dump_ms, time_call(L, dump_ref, tables_ref, &size));
        if (*have_cjson) {
            f.decode_ms = std::min(f.decode_ms, time_call(L, decode_ref, text_ref, nullptr, &f.decode_collect_ms));
            f.encode_ms = std::min(f.encode_ms, time_call(L, encode_ref, tables_ref, &size));
        }
    }
    lua_close(L);

    f.parse_ms = best_of(runs, [&] {
        json_error_t error;
        json_t* tree = json_loadb(text.data(), text.size(), 0, &error);
        if (!tree)
            abort();
        json_decref(tree);
    });
    json_error_t error;
    json_t* tree = json_loadb(text.data(), text.size(), 0, &error);
    f.jansson_dump_ms = best_of(runs, [&] {
        char* out = json_dumps(tree, JSON_COMPACT | JSON_ESCAPE_SLASH);
        free(out);
    });
    json_decref(tree);
    return f;
}

void print_row(const char* what, double mb, double ours, double anchor, bool have_anchor) {
    printf("  %-13s %5.1f MB %8.1f ms %6.2f ms/MB", what, mb, ours, ours / mb);
    if (have_anchor)
        printf("   cjson %8.1f ms %6.2f ms/MB   ratio %.2f", anchor, anchor / mb, ours / anchor);
    printf("\n");
}

// How much more a MB costs in the large document than in the small one.
double growth_percent(double small_ms, double small_mb, double large_ms, double large_mb) {
    return (large_ms / large_mb) / (small_ms / small_mb) * 100 - 100;
}

}  // namespace

int main() {
    const size_t SIZES[] = {1000000, 10000000, 50000000};
    const int RUNS[] = {9, 5, 3};
    Figures figures[3];
    bool have_cjson = false;
    for (int i = 0; i < 3; ++i)
        figures[i] = measure(SIZES[i], RUNS[i], &have_cjson);

    printf("JSON, best of 9 / 5 / 3 runs; goal: each ratio <= 1.00, load's ms/MB within 20%% from 1 to 50 MB\n");
    if (!have_cjson)
        printf("  lua-cjson is not installed (make bench installs it): ratios skipped\n");
    for (const Figures& f : figures)
        print_row("load_json", f.mb, f.load_ms, f.decode_ms, have_cjson);
    for (const Figures& f : figures)
        print_row("dump_as_json", f.mb, f.dump_ms, f.encode_ms, have_cjson);
    for (const Figures& f : figures)
        printf("  jansson alone %5.1f MB  parse %8.1f ms  dump %8.1f ms (no Lua)\n", f.mb, f.parse_ms,
               f.jansson_dump_ms);
    for (const Figures& f : figures) {
        printf("  collecting the tables after, %5.1f MB: load_json's %8.1f ms", f.mb, f.load_collect_ms);
        if (have_cjson)
            printf(", cjson.decode's %8.1f ms", f.decode_collect_ms);
        printf("\n");
    }
    const Figures &small = figures[0], &large = figures[2];
    printf("  cost per MB from 1 to 50 MB: load_json %+.0f%%",
           growth_percent(small.load_ms, small.mb, large.load_ms, large.mb));
    if (have_cjson)
        printf(", cjson.decode %+.0f%%", growth_percent(small.decode_ms, small.mb, large.decode_ms, large.mb));
    printf("; with the collection after: load_json %+.0f%%",
           growth_percent(small.load_ms + small.load_collect_ms, small.mb, large.load_ms + large.load_collect_ms,
                          large.mb));
    if (have_cjson)
        printf(", cjson.decode %+.0f%%", growth_percent(small.decode_ms + small.decode_collect_ms, small.mb,
                                                        large.decode_ms + large.decode_collect_ms, large.mb));
    printf("\n");
    return 0;
}
