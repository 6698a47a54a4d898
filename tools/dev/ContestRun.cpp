/*
 * Starts a contest folder inside the current process and tears it down again. start() lists the
 * folder, builds the Application, fills its archive and creates the Lua state, then runs the init
 * script and the global setup(), both through call_traced(). The first step that fails leaves its
 * reason in m_error and ends the start. Where the Application survives the failure, show_error()
 * can put that text in a window, drawn by draw_error_text(). For a session, the time functions and
 * the random seed are set before the init script runs.
 */
#include "tools/dev/ContestRun.h"

#include <SDL.h>
#include <cairo.h>
#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/Log.h"
#include "host/Application.h"
#include "host/Clock.h"
#include "host/Window.h"
#include "lua/ApplicationLua.h"
#include "lua/Scripting.h"
#include "lua/core/ScriptWatch.h"
#include "storage/Sealed.h"
#include "storage/VFS.h"
#include "text/TextShaper.h"
#include "tools/dev/ContestFolder.h"

namespace talvik {

namespace {

// os.time() and os.clock() on the loop's clock: upvalues are the clock's
// reading at the start, the start time in seconds and the original os.time.
int session_time(lua_State* L) {
    // An argument asks for the conversion of a given date, not for the current time, so the
    // original os.time gets the call with its arguments in place.
    if (!lua_isnoneornil(L, 1)) {
        lua_pushvalue(L, lua_upvalueindex(3));
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, 1);
        return 1;
    }
    // With a start time of 1000 and an origin of 500 ms, a reading of 3200 ms is 2700 ms elapsed
    // and gives 1002: whole seconds, rounded down.
    double elapsed = current_clock().now_ms() - lua_tonumber(L, lua_upvalueindex(1));
    lua_pushnumber(L, lua_tonumber(L, lua_upvalueindex(2)) + std::floor(elapsed / 1000));
    return 1;
}

int session_clock(lua_State* L) {
    double elapsed = current_clock().now_ms() - lua_tonumber(L, lua_upvalueindex(1));
    lua_pushnumber(L, elapsed / 1000);
    return 1;
}

void make_session(lua_State* L, const ContestOptions& options, double origin) {
    lua_getglobal(L, "os");
    lua_pushnumber(L, origin);
    lua_pushnumber(L, double(options.start_time));
    // Index -3 is the os table, under the two numbers just pushed. The original function has to be
    // fetched before the field is overwritten, and becomes upvalue 3.
    lua_getfield(L, -3, "time");
    lua_pushcclosure(L, session_time, 3);
    lua_setfield(L, -2, "time");
    lua_pushnumber(L, origin);
    lua_pushcclosure(L, session_clock, 1);
    lua_setfield(L, -2, "clock");
    lua_pop(L, 1);
    lua_getglobal(L, "math");
    lua_getfield(L, -1, "randomseed");
    // The same seed gives the same math.random sequence, as long as the script does not seed it
    // again.
    lua_pushnumber(L, options.seed);
    lua_call(L, 1, 0);
    lua_pop(L, 1);
}

// Runs as the message handler, before the stack unwinds, so the failing calls can still be listed.
// Level 1 leaves this function itself out of the list.
int traceback(lua_State* L) {
    const char* message = lua_tostring(L, 1);
    luaL_traceback(L, L, message ? message : "(error object is not a string)", 1);
    return 1;
}

// Calls the function on top with a traceback, under the watchdog's start-up
// limit; false with the text in error.
bool call_traced(lua_State* L, const char* name, std::string& error) {
    // base is first the slot of the function to call. Inserting the handler there moves the
    // function up by one, so from then on base names the handler.
    int base = lua_gettop(L);
    lua_pushcfunction(L, traceback);
    lua_insert(L, base);
    bool ok = watched_pcall(L, 0, 0, base, name, ScriptCallKind::START_UP) == LUA_OK;
    if (!ok)
        error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "error";
    // Drops the handler and any error message, which leaves the stack as it was before the
    // function was pushed. The message is copied first, since Lua may free a string that has left
    // the stack.
    lua_settop(L, base - 1);
    return ok;
}

void draw_error(void* user, const WindowEvent& event) {
    cairo_t* cr = event.cr;
    cairo_set_source_rgb(cr, 0.25, 0.05, 0.05);
    cairo_paint(cr);
    draw_error_text(cr, *static_cast<const std::string*>(user));
}

}  // namespace

double draw_error_text(cairo_t* cr, const std::string& text) {
    cairo_select_font_face(cr, "DejaVu Sans Mono", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    cairo_set_source_rgb(cr, 1, 0.85, 0.8);
    std::string shown = text;
    for (char& c : shown)
        if (c == '\t')
            c = ' ';
    // Long lines wrap to the window (its paint target's width).
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    TextLayoutOptions options;
    // A margin of 12 pixels on both sides: a surface 800 wide gives lines of 776. The lower bound
    // keeps the width positive on a very narrow one.
    options.width = std::max(1.0, cairo_image_surface_get_width(cairo_get_target(cr)) - 24.0);
    // Spacing is a factor of the font's height: a height of 15 gives 1.2, hence 18 pixels.
    options.line_spacing = font.height > 0 ? 18 / font.height : 1;
    TextLayout layout;
    CairoTextShaper shaper(cairo_get_scaled_font(cr));
    if (!lay_out_text(shaper, shown.data(), shown.size(), options, layout))
        return 0;
    // The first baseline at 24, as lines of 18 pixels.
    double top = 24 - font.ascent;
    for (cairo_glyph_t& g : layout.glyphs) {
        g.x += 12;
        g.y += top;
    }
    cairo_show_glyphs(cr, layout.glyphs.data(), int(layout.glyphs.size()));
    return top + layout.height + 10;
}

namespace {

void stop_application(void* user, const WindowEvent&) { static_cast<Application*>(user)->stop(); }

}  // namespace

// Lua closes first because close_scripting() still takes the Application. Either pointer may be
// null after a start that failed early.
ContestRun::~ContestRun() {
    if (m_L)
        close_scripting(m_L, m_app);
    delete m_app;
}

bool ContestRun::start(const ContestOptions& options) {
    std::vector<const char*> argv;
    // These pointers lead into the strings of options.args, which must stay unchanged while they
    // are in use.
    for (const std::string& a : options.args)
        argv.push_back(a.c_str());
    std::vector<std::string> names;
    if (!list_contest_files(options.folder, names, m_error))
        return false;
    if (!start_crypto()) {
        m_error = "Could not start OpenSSL's libcrypto";
        return false;
    }
    m_app = new Application(int(argv.size()), argv.data());
    m_app->set_base_directory(contest_data_directory(options.folder).c_str());
    if (!options.save_directory.empty())
        m_app->redirect_script_directories(options.save_directory.c_str(),
                                           (options.save_directory + "desktop/").c_str());
    if (!load_contest_folder(options.folder, *m_app->vfs(), m_error)) {
        // A null m_app is what fatal() tests. Failures after this point keep the Application, so
        // that show_error() has one to work with.
        delete m_app;
        m_app = nullptr;
        return false;
    }
    m_L = init_scripting(m_app);
    if (!m_L) {
        m_error = "Could not initialize Lua";
        return false;
    }
    // Read after the Application and Lua are set up, so their start-up time does not count as
    // session time.
    m_origin_ms = current_clock().now_ms();
    if (options.session)
        make_session(m_L, options, m_origin_ms);
    bool demo = !options.args.empty() && options.args[0] == "demo";
    const char* init = contest_init_script(names, demo);
    ArchiveFile script = m_app->vfs()->lookup_file(init);
    if (!script.found()) {
        m_error = std::string("Could not open init script ") + init;
        return false;
    }
    // A loaded chunk stays on top of the stack for call_traced(); a failure leaves its message
    // there instead.
    if (load_archive_chunk(m_L, script) != LUA_OK) {
        m_error = std::string("Could not load script ") + init + ": " + lua_tostring(m_L, -1);
        lua_pop(m_L, 1);
        return false;
    }
    if (!call_traced(m_L, init, m_error)) {
        m_error = std::string("Could not run script ") + init + ": " + m_error;
        return false;
    }
    // Looked up only now, because running the init script is what gives it the chance to define
    // setup().
    lua_getglobal(m_L, "setup");
    if (lua_isnil(m_L, -1)) {
        lua_pop(m_L, 1);
        m_error = "lua: no setup() function";
        return false;
    }
    if (!call_traced(m_L, "setup()", m_error)) {
        m_error = "setup() error: " + m_error;
        return false;
    }
    return true;
}

// Needs an Application, so callers must rule out fatal() first.
void ContestRun::show_error(int width, int height, const int* position) {
    log_message(LOG_ERROR, "%s", m_error.c_str());
    // The script's window object must not outlive its window.
    if (m_L)
        drop_application_window(m_L, m_app);
    Window* window = create_window_size_border(width, height);
    m_app->replace_window(window);
    if (!window)
        return;
    if (position)
        SDL_SetWindowPosition(window->sdl_window(), position[0], position[1]);
    // The callbacks keep the addresses of m_error and the Application, so both must stay valid
    // while the window can call them.
    window->set_draw_callback(draw_error, &m_error);
    window->set_close_callback(stop_application, m_app);
    window->invalidate();
}

}  // namespace talvik
