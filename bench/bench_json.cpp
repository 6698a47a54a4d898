// load_json of a 12.5 MB document and dump_as_json of the tables it gives,
// beside lua-cjson's decode and encode of the same text and tables in the
// same Lua state (Debian's lua-cjson, loaded with require "cjson"), and
// jansson's parse and dump alone.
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
// reference arg, keeps the result's size, and collects the garbage after.
double time_call(lua_State* L, int runs, int fn, int arg, size_t* result_size) {
    return best_of(runs, [&] {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        lua_rawgeti(L, LUA_REGISTRYINDEX, arg);
        if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
            fprintf(stderr, "bench_json: %s\n", lua_tostring(L, -1));
            exit(1);
        }
        if (result_size)
            *result_size = lua_rawlen(L, -1);
        lua_pop(L, 1);
        lua_gc(L, LUA_GCCOLLECT, 0);
    });
}

void print_ratio(const char* what, double ours, double anchor) {
    double ratio = ours / anchor;
    printf("%-30s ratio %.2f   goal <= 1.00x   %s\n", what, ratio, ratio <= 1.0 ? "met" : "NOT MET");
}

}  // namespace

int main() {
    const int RUNS = 5;
    std::string text = make_document(12500000);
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

    bool have_cjson = luaL_dostring(L, "return require 'cjson'") == LUA_OK;
    int decode_ref = LUA_NOREF, encode_ref = LUA_NOREF;
    if (have_cjson) {
        lua_getfield(L, -1, "decode");
        decode_ref = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_getfield(L, -1, "encode");
        encode_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    } else {
        printf("lua-cjson is not installed (make bench installs it): no anchor for the ratios\n");
    }
    lua_settop(L, 0);

    // Alternating rounds, so that a slow spell of the machine hits both sides.
    double load_ms = 1e300, dump_ms = 1e300, decode_ms = 1e300, encode_ms = 1e300;
    size_t our_size = 0, cjson_size = 0;
    for (int round = 0; round < RUNS; ++round) {
        load_ms = std::min(load_ms, time_call(L, 1, load_ref, text_ref, nullptr));
        dump_ms = std::min(dump_ms, time_call(L, 1, dump_ref, tables_ref, &our_size));
        if (have_cjson) {
            decode_ms = std::min(decode_ms, time_call(L, 1, decode_ref, text_ref, nullptr));
            encode_ms = std::min(encode_ms, time_call(L, 1, encode_ref, tables_ref, &cjson_size));
        }
    }

    double parse_ms = best_of(RUNS, [&] {
        json_error_t error;
        json_t* tree = json_loadb(text.data(), text.size(), 0, &error);
        if (!tree)
            abort();
        json_decref(tree);
    });
    json_error_t error;
    json_t* tree = json_loadb(text.data(), text.size(), 0, &error);
    double jansson_dump_ms = best_of(RUNS, [&] {
        char* out = json_dumps(tree, JSON_COMPACT | JSON_ESCAPE_SLASH);
        free(out);
    });
    json_decref(tree);
    lua_close(L);

    printf("document: %.1f MB of JSON, best of %d runs\n", double(text.size()) / 1e6, RUNS);
    printf("load_json:                    %8.1f ms\n", load_ms);
    if (have_cjson)
        printf("cjson.decode:                 %8.1f ms\n", decode_ms);
    printf("jansson parse alone (no Lua): %8.1f ms\n", parse_ms);
    printf("dump_as_json:                 %8.1f ms   (%zu bytes)\n", dump_ms, our_size);
    if (have_cjson)
        printf("cjson.encode:                 %8.1f ms   (%zu bytes, 14 digits)\n", encode_ms, cjson_size);
    printf("jansson dump alone (no Lua):  %8.1f ms\n", jansson_dump_ms);
    if (have_cjson) {
        print_ratio("load_json / cjson.decode", load_ms, decode_ms);
        print_ratio("dump_as_json / cjson.encode", dump_ms, encode_ms);
    }
    return 0;
}
