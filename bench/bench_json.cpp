// load_json of a 10 MB document and dump_as_json of the tables it gives,
// against jansson's own parse and dump of the same text alone.
#include <jansson.h>
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JsonLua.h"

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
    const std::string* text = static_cast<const std::string*>(lua_touserdata(L, 1));
    load_json_buffer(L, "<bench>", text->data(), text->size());
    return 1;
}

int dump(lua_State* L) {
    push_json_text(L, 1, JSON_DUMP_COMPACT_FLAGS);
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

}  // namespace

int main() {
    const int RUNS = 5;
    std::string text = make_document(10u * 1024 * 1024);
    lua_State* L = luaL_newstate();

    double parse_ms = best_of(RUNS, [&] {
        json_error_t error;
        json_t* tree = json_loadb(text.data(), text.size(), JSON_ALLOW_NUL, &error);
        if (!tree)
            abort();
        json_decref(tree);
    });
    json_error_t error;
    json_t* tree = json_loadb(text.data(), text.size(), 0, &error);
    size_t dumped_size = 0;
    double jansson_dump_ms = best_of(RUNS, [&] {
        char* out = json_dumps(tree, JSON_DUMP_COMPACT_FLAGS);
        dumped_size = strlen(out);
        free(out);
    });
    json_decref(tree);

    double load_ms = best_of(RUNS, [&] {
        lua_settop(L, 0);
        lua_pushcfunction(L, load);
        lua_pushlightuserdata(L, &text);
        if (lua_pcall(L, 1, 1, 0) != LUA_OK)
            abort();
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
    });

    lua_pushcfunction(L, load);
    lua_pushlightuserdata(L, &text);
    lua_pcall(L, 1, 1, 0);
    int tables = lua_gettop(L);
    size_t our_size = 0;
    double dump_ms = best_of(RUNS, [&] {
        lua_pushcfunction(L, dump);
        lua_pushvalue(L, tables);
        if (lua_pcall(L, 1, 1, 0) != LUA_OK)
            abort();
        our_size = lua_rawlen(L, -1);
        lua_pop(L, 1);
        lua_gc(L, LUA_GCCOLLECT, 0);
    });
    lua_close(L);

    printf("document: %.1f MB of JSON, best of %d runs\n", double(text.size()) / 1e6, RUNS);
    printf("jansson parse alone:         %8.1f ms\n", parse_ms);
    printf("load_json (parse + tables):  %8.1f ms   ratio %.2f, conversion alone %.2f of the parse\n", load_ms,
           load_ms / parse_ms, (load_ms - parse_ms) / parse_ms);
    printf("jansson dump alone:          %8.1f ms   (%zu bytes)\n", jansson_dump_ms, dumped_size);
    printf("dump_as_json (tree + dump):  %8.1f ms   ratio %.2f, conversion alone %.2f of the dump  (%zu bytes)\n",
           dump_ms, dump_ms / jansson_dump_ms, (dump_ms - jansson_dump_ms) / jansson_dump_ms, our_size);
    return 0;
}
