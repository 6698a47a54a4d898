// Generated call sequences against everything a script can reach in one
// state: `application` (and its window, made through the dummy SDL video
// driver), `Cairo`, and every object those calls hand back, with hostile
// arguments, handlers that call back in, raise (with any error value) or
// collect garbage, and input events, timer ticks, animation frames,
// redraws and idle callbacks in between. Each input gets a fresh
// Application and state, closed after.
//
// While an input runs the working directory is the scratch folder, and no
// generated string holds a folder separator, so whatever a call writes
// stays there (give -artifact_prefix an absolute path: a crash leaves its
// reproducer in the working directory of the moment).
#include <SDL.h>
#include <cairo.h>
#include <lua.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/Application.h"
#include "lua/ApplicationLua.h"
#include "base/ByteBuffer.h"
#include "storage/EncryptedArchive.h"
#include "storage/EncryptionKey.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/LuaFuzz.h"
#include "lua/Scripting.h"
#include "storage/VFS.h"
#include "host/Window.h"

using namespace talvik;

namespace {

// The driver script adds this name and the password to its strings as literals of its own. Change
// one side without the other and generated calls no longer find the archive or open it.
const char TASK_ARCHIVE[] = "fuzz-task.bin";
const char TASK_PASSWORD[] = "FuzzKey123x";

// Returns 1 on its first run in a state and one more on each later run, because the count lives in
// a global. It serves both as Talvik_main.lua in the application's VFS and as task.lua in the task
// archive.
const char FIXTURE_SCRIPT[] = "fixture_value = (fixture_value or 0) + 1 return fixture_value";
const char FIXTURE_SVG[] =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
    "<defs><linearGradient id='g'><stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>"
    "</linearGradient></defs>"
    "<rect id='box' x='2' y='2' width='20' height='10' fill='url(#g)' stroke='black'/>"
    "<circle id='dot' cx='30' cy='20' r='8' fill='#0f0' opacity='0.5'/>"
    "<path id='tri' d='M5 25 L15 15 L25 28 z' fill='none' stroke='#123456' stroke-width='3'/></svg>";
const char FIXTURE_JSON[] = "{\"a\": [1, 2.5, {\"b\": null}], \"c\": \"text\", \"d\": true}";

// A 3 x 2 PNG, made once with cairo.
std::string fixture_png() {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 2);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgba(cr, 1, 0.5, 0, 0.75);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png;
    // Cairo may hand over the PNG in several pieces, so the callback appends. It captures nothing,
    // because only such a lambda converts to the C function pointer cairo takes; the string
    // travels as the closure.
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

// Filled once in LLVMFuzzerInitialize and only read afterwards. They outlive every Application
// made for an input, so the pointers given to add_entry stay good for as long as its VFS exists.
std::string g_png, g_font;

// A task archive beside the executable, as the scripts expect them.
void write_task_archive(const Application& app) {
    VFS task;
    task.add_entry("task.lua", FIXTURE_SCRIPT, sizeof FIXTURE_SCRIPT - 1);
    // The application's VFS has an entry of the same name with other content, so a generated call
    // that opens this archive brings two entries called fixture.svg into play.
    task.add_entry("fixture.svg", "<svg/>", 6);
    ByteBuffer image;
    // The image is written in the clear first and then encrypted in the same buffer, so the &&
    // order matters. A failure stops the process, as every later run would lack its archive.
    if (!task.write_image(image) || !encrypt_archive_image(image, key_from_password(TASK_PASSWORD)))
        abort();
    FILE* f = fopen(app.data_file_path(TASK_ARCHIVE).c_str(), "wb");
    // Buffered bytes may reach the disk only at fclose, so its result counts as much as that of
    // fwrite.
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size() || fclose(f) != 0)
        abort();
}

// The Application of the running input, for fuzz_event, which Lua calls with nothing but the
// state. It is set before the driver starts and null again once the object is deleted.
Application* g_app = nullptr;
// A made-up clock for animations. It restarts at 0 with each input and moves only by what the
// input says, so a replay does not depend on real time.
uint32_t g_ticks = 0;

// Indexed with b & 7, so the table must keep eight entries or the mask must change with it. A
// negative b stays in range as well: -8 & 7 is 0.
const char* const KEY_NAMES[] = {"Escape", "Return", "Space", "Left", "A", "F1", "Backspace", ""};

// fuzz_event(kind, a, b, text): one input event or one pass of the loop's
// later steps, delivered as the main loop does, to the window current now.
int fuzz_event(lua_State* L) {
    int kind = int(luaL_checkinteger(L, 1));
    int a = int(luaL_checkinteger(L, 2)), b = int(luaL_checkinteger(L, 3));
    const char* text = luaL_checkstring(L, 4);
    Window* window = g_app->window();
    // Without a window nothing below runs, the idle callbacks included.
    if (!window)
        return 0;
    WindowEvent event = {};
    // Key events use this text; text input replaces it with the script's string, which stays valid
    // during dispatch because it is still an argument on the Lua stack.
    event.text = KEY_NAMES[b & 7];
    event.shift = a & 1;
    event.ctrl = a & 2;
    event.alt = a & 4;
    event.x = a;
    event.y = b;
    switch (kind) {
    case 0:
    case 1:
        event.kind = kind == 0 ? WINDOW_KEY_DOWN : WINDOW_KEY_UP;
        event.repeat = b & 8;
        window->dispatch(event);
        break;
    case 2:
        event.kind = WINDOW_TEXT_INPUT;
        event.text = text;
        window->dispatch(event);
        break;
    case 3:
        event.kind = WINDOW_MOUSE_MOVE;
        window->dispatch(event);
        break;
    case 4:
    case 5:
        event.kind = kind == 4 ? WINDOW_MOUSE_DOWN : WINDOW_MOUSE_UP;
        event.button = 1 + ((kind == 4 ? a : b) & 3);
        window->dispatch(event);
        break;
    case 6:
        event.kind = WINDOW_TIMER;
        window->dispatch(event);
        break;
    case 7: window->handle_close(); break;
    // The driver sends kinds 0 to 8, so only 8 arrives here. The mask keeps each tick step between
    // 0 and 1023 even for a negative a: 16 adds 16, while -32 adds 992, so the clock is never set
    // back by a sign.
    default:
        g_ticks += uint32_t(a & 0x3ff);
        if (window->has_animations())
            window->update_animations(g_ticks);
        // The window is asked for again instead of using the local pointer, because an animation
        // callback may have closed or replaced it. Each use fetches it anew for the same reason.
        if (g_app->window() && g_app->window()->needs_redraw())
            g_app->window()->redraw();
        g_app->run_idle_callbacks();
        break;
    }
    return 0;
}

// With TALVIK_FUZZ_TRACE set, each call is printed before it is made, so
// that a reproducer can be read as a script.
int trace_call(lua_State* L) {
    // The driver passes the depth, the target's text, the method name and then the arguments.
    // Depth 1 with arguments "a" and 3 prints two spaces, the target, " .name(" and then "'a',
    // 3)".
    std::string line(size_t(luaL_checkinteger(L, 1)) * 2, ' ');
    line += std::string(luaL_checkstring(L, 2)) + " ." + luaL_checkstring(L, 3) + "(";
    for (int i = 4; i <= lua_gettop(L); ++i) {
        if (i > 4)
            line += ", ";
        // luaL_tolstring pushes the text it makes, and the pointer is good only while that string
        // is on the stack. The pop therefore follows the append, and it also keeps lua_gettop from
        // growing, which would make the loop run on over its own results.
        const char* text = luaL_tolstring(L, i, nullptr);
        line += lua_type(L, i) == LUA_TSTRING ? std::string("'") + text + "'" : text;
        lua_pop(L, 1);
    }
    fprintf(stderr, "%s)\n", line.c_str());
    return 0;
}

// Each step picks an object from the pool, one of its methods and up to five arguments, then puts
// returned objects back into the pool. Names are sorted because pairs has no fixed order; without
// that the same bytes would make other calls. Adding a method still shifts what saved inputs do. A
// full pool of 40 replaces slots 3 to 40 only, so application and Cairo stay reachable. Handlers
// read from the same generator and call step one level deeper; step stops past depth 3 and value
// falls back to small numbers past 4, which bounds the recursion.
constexpr const char* DRIVER = R"lua(
local g = Gen.new(...)
Gen:add_strings({"fixture.svg", "fixture.png", "fixture.json", "fixture.ttf", "Talvik_main.lua",
    "fuzz-task.bin", "missing.png", "Fuzz Sans", "FuzzKey123x", "AB", "argb32", "rgb24", "a8", "a1",
    "over", "source", "xor", "add", "even-odd", "winding", "round", "bevel", "butt", "square",
    "bold", "italic", "normal", "none", "color", "linear-gradient", "radial-gradient", "repeat",
    "reflect", "pad", "best", "nearest", "gray", "subpixel", "on", "off", "lanczos3", "bicubic",
    "box", "triangle", "left", "top", "width", "height", "x", "y"})

-- Methods that are not called: none. Even an explicit __gc must leave
-- every object safe to use.
local SKIP = {}

-- The runtime makes a window as large as the numbers say while memory
-- allows, and the back buffers of one 16384 wide take gigabytes: window
-- sizes stay below 1024 here, whatever else the numbers are.
local app_methods = getmetatable(application)
for _, name in ipairs({"create_window_size", "create_window_size_border"}) do
    local create = app_methods[name]
    local function small(v) return (type(v) == "number" and v > 1023) and v % 1024 or v end
    app_methods[name] = function(self, width, height, ...) return create(self, small(width), small(height), ...) end
end

local pool = {application, Cairo}
local CAIRO_NAMES = {}
for name, f in pairs(Cairo) do
    if type(f) == "function" then CAIRO_NAMES[#CAIRO_NAMES + 1] = name end
end
table.sort(CAIRO_NAMES)

local method_lists = setmetatable({}, {__mode = "k"})
local function callable(v)
    if v == Cairo then return CAIRO_NAMES end
    local mt = getmetatable(v)
    if type(mt) ~= "table" then return nil end
    local list = method_lists[mt]
    if not list then
        list = {}
        local index = rawget(mt, "__index")
        if type(index) ~= "table" then index = mt end
        for name, f in pairs(index) do
            if type(name) == "string" and type(f) == "function" and not SKIP[name] then list[#list + 1] = name end
        end
        table.sort(list)
        method_lists[mt] = list
    end
    return list
end

local function remember(v)
    if type(v) == "table" then
        for i = 1, 8 do
            if type(v[i]) == "userdata" then remember(v[i]) end
        end
        return
    end
    if type(v) ~= "userdata" then return end
    if #pool < 40 then pool[#pool + 1] = v else pool[2 + g:pick(#pool - 2)] = v end
end

local step, value

local function handler(depth)
    local mode, steps = g:byte() % 10, g:byte() % 4
    return function(...)
        if mode == 0 then error("handler failed") end
        if mode == 1 then error(g:number()) end
        if mode == 2 then error(setmetatable({}, {__tostring = function() error("no text") end})) end
        if mode == 3 then collectgarbage() end
        for _ = 1, steps do step(depth + 1) end
        if mode == 4 then return value(depth + 1), value(depth + 1) end
    end
end

local VALUES = {
    function() return nil end,
    function() return g:bool() end,
    function() return g:number() end,
    function() return g:small() end,
    function() return g:byte() end,
    function() return g:string() end,
    function() return g:string() end,
    function() return pool[g:pick(#pool)] end,
    function() return pool[g:pick(#pool)] end,
    function(depth)
        local t = {}
        for i = 1, g:byte() % 5 do t[i] = value(depth + 1) end
        return t
    end,
    function() return {left = g:small(), top = g:small(), width = g:small(), height = g:number()} end,
    function(depth) return handler(depth) end,
    function(depth) return {[g:string()] = value(depth + 1), [g:string()] = value(depth + 1)} end,
}
function value(depth)
    if depth > 4 then return g:small() end
    return VALUES[g:pick(#VALUES)](depth)
end

local function call(depth)
    local target = pool[g:pick(#pool)]
    local names = callable(target)
    if not names or #names == 0 then return end
    local name = names[g:pick(#names)]
    local n = g:byte() % 6
    local args = {}
    for i = 1, n do args[i] = value(depth) end
    if fuzz_trace then fuzz_trace(depth, tostring(target), name, table.unpack(args, 1, n)) end
    local results
    if target == Cairo then
        results = table.pack(pcall(Cairo[name], table.unpack(args, 1, n)))
    else
        local ok, f = pcall(function() return target[name] end)
        if not ok then return end
        local self = g:byte() % 16 == 0 and value(depth) or target
        results = table.pack(pcall(f, self, table.unpack(args, 1, n)))
    end
    for i = 2, results.n do remember(results[i]) end
end

function step(depth)
    if depth > 3 then return end
    local k = g:byte()
    if k < 200 or depth > 0 then
        call(depth)
    elseif k < 250 then
        fuzz_event(g:byte() % 9, g:small() * 4, g:small() * 4, g:string())
    elseif k < 253 then
        collectgarbage("step", g:byte())
    elseif k < 255 then
        collectgarbage()
    else
        pool = {application, Cairo}
    end
end

if g:bool() then application:create_window_size(16 + g:byte() % 48, 16 + g:byte() % 48) end
local w = application:get_window()
if w then remember(w) end
while g:more() do step(0) end
fuzz_event(8, 16, 0, "")
)lua";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // SDL reads the driver names when it starts, so they are set before SDL_Init; the last
    // argument makes them win over values already in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0)
        abort();
    g_png = fixture_png();
    FILE* font = fopen(TALVIK_FUZZ_DIR "/corpus_font/fuzz-sans.ttf", "rb");
    char chunk[4096];
    size_t n;
    // The test of font guards fread against a null file, so a missing font and an empty one both
    // end at the check below.
    while (font && (n = fread(chunk, 1, sizeof chunk, font)) > 0)
        g_font.append(chunk, n);
    if (!font || g_font.empty())
        abort();
    fclose(font);
    // Set before the first Application is made, so that whatever looks up HOME from then on gets
    // the scratch folder.
    setenv("HOME", ScratchDir::get().path().c_str(), 1);
    // Exists only to tell where the archive belongs and ends with this function; each input makes
    // its own.
    Application app(0, nullptr);
    write_task_archive(app);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    ScratchDir& scratch = ScratchDir::get();
    // The old directory is kept as an open descriptor, so fchdir can return to it without knowing
    // its path. It has to be closed again at the end, or every input would use up one more
    // descriptor.
    int home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home < 0 || chdir(scratch.path().c_str()) != 0)
        abort();
    Application* app = new Application(0, nullptr);
    g_app = app;
    g_ticks = 0;
    VFS* vfs = app->vfs();
    // The fixtures go in before any script runs. Text sizes leave out the literal's closing zero
    // byte, so that it does not become part of the file.
    vfs->add_entry("Talvik_main.lua", FIXTURE_SCRIPT, sizeof FIXTURE_SCRIPT - 1);
    vfs->add_entry("fixture.svg", FIXTURE_SVG, sizeof FIXTURE_SVG - 1);
    vfs->add_entry("fixture.json", FIXTURE_JSON, sizeof FIXTURE_JSON - 1);
    vfs->add_entry("fixture.png", g_png.data(), uint32_t(g_png.size()));
    vfs->add_entry("fixture.ttf", g_font.data(), uint32_t(g_font.size()));
    lua_State* L = init_scripting(app);
    if (!L)
        abort();
    // Nothing generated may leave the process or the scratch folder.
    static const char* const UNSAFE[] = {"io", "dofile", "loadfile", "require", "package", "debug"};
    // This comes after init_scripting, which sets up the state, and before the driver gets
    // control. lua_setglobal pops the nil, so the stack stays level.
    for (const char* name : UNSAFE) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
    // The right side is evaluated while os is still the full library, and the new table then
    // replaces it. Functions such as os.execute, os.remove and os.exit are gone for the driver.
    luaL_dostring(L, "os = {time = os.time, clock = os.clock, date = os.date}");
    lua_register(L, "fuzz_event", fuzz_event);
    // The driver tests whether this global exists before every call, so without the variable
    // tracing costs no more than that test.
    if (getenv("TALVIK_FUZZ_TRACE"))
        lua_register(L, "fuzz_trace", trace_call);
    // A failure of the driver itself aborts inside, so the teardown below runs only after a driver
    // that reached its end.
    lua_fuzz::run_driver(L, "lua_api", DRIVER, data, size);
    // The state is closed first, as closing it still takes the Application; only then is that
    // deleted.
    close_scripting(L, app);
    delete app;
    g_app = nullptr;
    // SDL stays up for the whole process, so events left in its queue would otherwise carry over
    // into the next input and make its result depend on the one before.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    scratch.clear();
    if (fchdir(home) != 0)
        abort();
    close(home);
    return 0;
}
