// User font faces: glyphs measured and drawn by script functions.
//
// cairo calls the four trampolines from deep inside its own frames, so a
// script error must never unwind through them: each trampoline runs its
// script call in protected mode and logs the error. It then reports success
// with what it has (the font's default extents, the glyph as far as it was
// drawn, the text mapped character by character, glyph 0): a failure
// reported to cairo would put the drawing context into its error state, and
// nothing more would be drawn on it for the rest of the paint.
#include "lua/cairo/CairoBinder.h"
#include "lua/cairo/CairoModule.h"

#include "base/Log.h"
#include "lua/core/LuaType.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace talvik {

namespace {

// The script functions sit in a registry table at these positions.
enum { INIT = 1, RENDER_GLYPH, TEXT_TO_GLYPHS, UNICODE_TO_GLYPH };
const char* const OPTION_NAMES[] = {"init", "render_glyph", "text_to_glyphs", "unicode_to_glyph"};

// cairo may keep a face (in its cache of scaled fonts) after the scripting
// state is closed, so the records reach the state through this shared
// block, which a registry sentinel clears when the state goes.
struct ScriptState {
    lua_State* L;  // null once the state is closed
    int users;     // the sentinel and every record
};

void release_state(ScriptState* state) {
    if (--state->users == 0)
        free(state);
}

struct StateSentinel {
    ScriptState* ptr;
};

int close_state(lua_State* L);

const luaL_Reg SENTINEL_METHODS[] = {
    {"__gc", close_state},
    {nullptr, nullptr},
};

const ObjectKind STATE_SENTINEL_KIND = {"Talvik.UserFontState", nullptr, nullptr, SENTINEL_METHODS};

int close_state(lua_State* L) {
    StateSentinel* sentinel = check_record<StateSentinel>(L, 1, STATE_SENTINEL_KIND);
    ScriptState* state = sentinel->ptr;
    sentinel->ptr = nullptr;
    if (state) {
        state->L = nullptr;
        release_state(state);
    }
    return 0;
}

const char STATE_SENTINEL_KEY = 0;

// The state's shared block, made with its sentinel on first use.
ScriptState* script_state(lua_State* L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &STATE_SENTINEL_KEY);
    if (StateSentinel* sentinel = test_live<StateSentinel>(L, -1, STATE_SENTINEL_KIND)) {
        lua_pop(L, 1);
        return sentinel->ptr;
    }
    lua_pop(L, 1);
    StateSentinel* sentinel = push_record<StateSentinel>(L, STATE_SENTINEL_KIND);
    auto* state = static_cast<ScriptState*>(malloc(sizeof(ScriptState)));
    if (!state)
        luaL_error(L, "not enough memory");
    *state = ScriptState{main_lua_state(L), 1};
    sentinel->ptr = state;
    lua_rawsetp(L, LUA_REGISTRYINDEX, &STATE_SENTINEL_KEY);
    return state;
}

// Attached to the cairo face, so it lives exactly as long as the face.
struct UserFontCallbacks {
    ScriptState* state;
};

const cairo_user_data_key_t CALLBACKS_KEY = {};

void destroy_callbacks(void* data) {
    auto* callbacks = static_cast<UserFontCallbacks*>(data);
    release_state(callbacks->state);
    free(callbacks);
}

// The script functions of a face live in a callback table that only script
// objects hold (as their user value): the face objects, scaled fonts made
// from the face and contexts it was set on. So a face whose callbacks refer
// to the face object is still collected. The trampolines find the table by
// the cairo face in a registry table with weak values.
const char CALLBACK_TABLES_KEY = 0;

void push_callback_tables(lua_State* L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &CALLBACK_TABLES_KEY);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &CALLBACK_TABLES_KEY);
}

// Pushes the face's callback table, or returns false (pushing nothing)
// when it has none.
bool push_callback_table(lua_State* L, cairo_font_face_t* face) {
    if (!face || cairo_font_face_get_type(face) != CAIRO_FONT_TYPE_USER)
        return false;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &CALLBACK_TABLES_KEY);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_rawgetp(L, -1, face);
    lua_remove(L, -2);
    if (lua_istable(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}

// The fonts whose callbacks are running, innermost last. cairo holds a
// font's lock while it asks for a glyph, so a script that uses the same
// font again from its callback would deadlock the process.
constexpr int MAX_NESTED_CALLBACKS = 32;
cairo_scaled_font_t* g_busy_fonts[MAX_NESTED_CALLBACKS];
int g_num_busy_fonts = 0;

// Every script call gets the scaled font first; the body then pushes the
// rest and calls the function on top.
struct CallBase {
    UserFontCallbacks* callbacks;
    cairo_scaled_font_t* font;
};

void push_function(lua_State* L, const CallBase* call, int position) {
    if (!push_callback_table(L, cairo_scaled_font_get_font_face(call->font)))
        luaL_error(L, "the user font's script objects have been collected");
    lua_rawgeti(L, -1, position);
    lua_remove(L, -2);
    push_borrowed(L, call->font);
}

// Runs body(call) on the face's scripting state in protected mode and
// leaves that state's stack as it was; false when it failed (logged).
bool run_script_call(cairo_scaled_font_t* font, CallBase* call, lua_CFunction body, const char* name) {
    call->font = font;
    call->callbacks = static_cast<UserFontCallbacks*>(
        cairo_font_face_get_user_data(cairo_scaled_font_get_font_face(font), &CALLBACKS_KEY));
    if (!call->callbacks || !call->callbacks->state->L)
        return false;
    lua_State* L = call->callbacks->state->L;
    int top = lua_gettop(L);
    if (g_num_busy_fonts == MAX_NESTED_CALLBACKS) {
        log_message(LOG_ERROR, "%s error: user font callbacks nested too deeply", name);
        return false;
    }
    if (!lua_checkstack(L, 12))
        return false;
    g_busy_fonts[g_num_busy_fonts++] = font;
    // Neither push allocates, so nothing can raise outside the protected call.
    lua_pushcfunction(L, body);
    lua_pushlightuserdata(L, call);
    bool ok = call_protected(L, 1, name);
    lua_settop(L, top);
    g_num_busy_fonts--;
    return ok;
}

// No C++ exception may cross cairo's C frames: running out of memory in
// host code below a trampoline fails that one callback.
template <class F>
cairo_status_t at_cairo_boundary(const char* name, F body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        log_message(LOG_ERROR, "%s error: not enough memory", name);
        return CAIRO_STATUS_NO_MEMORY;
    }
}

struct InitCall : CallBase {
    cairo_t* cr;
    cairo_font_extents_t* extents;
};

int init_body(lua_State* L) {
    auto* call = static_cast<InitCall*>(lua_touserdata(L, 1));
    push_font_extents(L, call->extents);
    int extents = lua_gettop(L);
    push_function(L, call, INIT);
    // cairo frees a scaled font whose init fails, whatever references it
    // has: the script object is anchored so that it can be cleared then.
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, call);
    push_borrowed(L, call->cr);
    lua_pushvalue(L, extents);
    lua_call(L, 3, 0);
    read_font_extents(L, extents, call->extents);
    return 0;
}

cairo_status_t user_font_init(cairo_scaled_font_t* font, cairo_t* cr, cairo_font_extents_t* extents) {
    const char* name = "user font init";
    return at_cairo_boundary(name, [&] {
        InitCall call = {};
        call.cr = cr;
        call.extents = extents;
        run_script_call(font, &call, init_body, name);
        if (!call.callbacks || !call.callbacks->state->L)
            return CAIRO_STATUS_SUCCESS;
        lua_State* L = call.callbacks->state->L;
        lua_rawgetp(L, LUA_REGISTRYINDEX, &call);
        if (auto* box = static_cast<ObjectBox<cairo_scaled_font_t>*>(test_record(L, -1, SCALED_FONT_KIND))) {
            // cairo gives up a font whose init context went into error.
            if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
                box->ptr = nullptr;
            lua_pushnil(L);
            lua_rawsetp(L, LUA_REGISTRYINDEX, &call);
        }
        lua_pop(L, 1);
        return CAIRO_STATUS_SUCCESS;
    });
}

struct RenderCall : CallBase {
    unsigned long glyph;
    cairo_t* cr;
    cairo_text_extents_t* extents;
};

// cairo rasterises a glyph into an image as large as the extents the
// script gives, in device pixels, and turns its drawing into device
// coordinates: a few em at a huge font size would take gigabytes, or
// minutes of path flattening beyond cairo's fixed-point range.
constexpr double MAX_GLYPH_PIXELS = 4096;

bool fits_in_glyph_pixels(const cairo_matrix_t& scale, double width, double height) {
    double device_width = std::fabs(scale.xx * width) + std::fabs(scale.xy * height);
    double device_height = std::fabs(scale.yx * width) + std::fabs(scale.yy * height);
    return device_width <= MAX_GLYPH_PIXELS && device_height <= MAX_GLYPH_PIXELS;
}

int render_glyph_body(lua_State* L) {
    auto* call = static_cast<RenderCall*>(lua_touserdata(L, 1));
    cairo_matrix_t scale;
    cairo_scaled_font_get_scale_matrix(call->font, &scale);
    // Refused before the script draws, the glyph stays empty.
    if (!fits_in_glyph_pixels(scale, 1, 1))
        return luaL_error(L, "glyph %d would be drawn at more than %d pixels per em", int(call->glyph),
                          int(MAX_GLYPH_PIXELS));
    push_text_extents(L, call->extents);
    int extents = lua_gettop(L);
    push_function(L, call, RENDER_GLYPH);
    lua_pushnumber(L, static_cast<lua_Number>(call->glyph));
    push_borrowed(L, call->cr);
    lua_pushvalue(L, extents);
    lua_call(L, 4, 0);
    read_text_extents(L, extents, call->extents);
    if (!fits_in_glyph_pixels(scale, call->extents->width, call->extents->height)) {
        // A zero width makes cairo measure what was drawn instead.
        call->extents->width = 0;
        call->extents->height = 0;
        return luaL_error(L, "the extents of glyph %d exceed %d pixels", int(call->glyph), int(MAX_GLYPH_PIXELS));
    }
    return 0;
}

cairo_status_t user_font_render_glyph(cairo_scaled_font_t* font, unsigned long glyph, cairo_t* cr,
                                      cairo_text_extents_t* extents) {
    const char* name = "user font render_glyph";
    return at_cairo_boundary(name, [&] {
        RenderCall call = {};
        call.glyph = glyph;
        call.cr = cr;
        call.extents = extents;
        run_script_call(font, &call, render_glyph_body, name);
        // A drawing without bounds (a paint) or beyond them, even one cut
        // short by an error, cannot be taken back from the glyph's
        // recording, and cairo would spend seconds and gigabytes turning it
        // into a path: the glyph fails instead.
        cairo_surface_t* target = cairo_get_target(cr);
        if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_RECORDING)
            return CAIRO_STATUS_SUCCESS;
        double x, y, width, height;
        cairo_recording_surface_ink_extents(target, &x, &y, &width, &height);
        if (width >= 0 && height >= 0 && width <= MAX_GLYPH_PIXELS && height <= MAX_GLYPH_PIXELS)
            return CAIRO_STATUS_SUCCESS;
        log_message(LOG_ERROR, "%s error: the drawing of glyph %lu has no bounds or exceeds %d pixels", name, glyph,
                    int(MAX_GLYPH_PIXELS));
        return CAIRO_STATUS_USER_FONT_ERROR;
    });
}

// The arrays are made here and handed to cairo only when the whole call
// succeeded; until then they are ours to free.
struct TextCall : CallBase {
    const char* utf8;
    int utf8_len;
    bool want_clusters;
    bool has_glyphs;
    bool has_clusters;
    cairo_glyph_t* glyphs;
    int num_glyphs;
    cairo_text_cluster_t* clusters;
    int num_clusters;
    cairo_text_cluster_flags_t flags;
};

int text_to_glyphs_body(lua_State* L) {
    auto* call = static_cast<TextCall*>(lua_touserdata(L, 1));
    push_function(L, call, TEXT_TO_GLYPHS);
    lua_pushlstring(L, call->utf8, call->utf8_len > 0 ? call->utf8_len : 0);
    lua_pushboolean(L, call->want_clusters);
    lua_call(L, 3, 2);
    int glyphs = lua_gettop(L) - 1, clusters = glyphs + 1;
    call->has_glyphs = !lua_isnil(L, glyphs);
    if (!call->has_glyphs)
        return 0;
    call->num_glyphs = check_glyphs(L, glyphs);
    call->has_clusters = call->want_clusters && !lua_isnil(L, clusters);
    if (call->has_clusters)
        call->num_clusters = check_text_clusters(L, clusters, &call->flags);
    call->glyphs = copy_glyphs(L, glyphs, call->num_glyphs);
    if (call->has_clusters)
        call->clusters = copy_text_clusters(L, clusters, call->num_clusters);
    if ((call->num_glyphs > 0 && !call->glyphs) || (call->num_clusters > 0 && !call->clusters))
        return luaL_error(L, "not enough memory");
    return 0;
}

// The arrays cairo passes in are its own (maybe its stack buffers): they
// are replaced, never freed.
cairo_status_t user_font_text_to_glyphs(cairo_scaled_font_t* font, const char* utf8, int utf8_len,
                                        cairo_glyph_t** glyphs, int* num_glyphs, cairo_text_cluster_t** clusters,
                                        int* num_clusters, cairo_text_cluster_flags_t* cluster_flags) {
    const char* name = "user font text_to_glyphs";
    return at_cairo_boundary(name, [&] {
        TextCall call = {};
        call.utf8 = utf8;
        call.utf8_len = utf8_len;
        call.want_clusters = clusters != nullptr;
        if (!run_script_call(font, &call, text_to_glyphs_body, name)) {
            cairo_glyph_free(call.glyphs);
            cairo_text_cluster_free(call.clusters);
            call.has_glyphs = false;
        }
        if (!call.has_glyphs) {
            // cairo then maps each character with unicode_to_glyph.
            *num_glyphs = -1;
            return CAIRO_STATUS_SUCCESS;
        }
        if (call.glyphs)
            *glyphs = call.glyphs;
        *num_glyphs = call.num_glyphs;
        if (call.want_clusters) {
            if (call.clusters)
                *clusters = call.clusters;
            *num_clusters = call.num_clusters;
            *cluster_flags = call.flags;
        }
        return CAIRO_STATUS_SUCCESS;
    });
}

struct UnicodeCall : CallBase {
    unsigned long unicode;
    unsigned long glyph;
};

int unicode_to_glyph_body(lua_State* L) {
    auto* call = static_cast<UnicodeCall*>(lua_touserdata(L, 1));
    push_function(L, call, UNICODE_TO_GLYPH);
    lua_pushnumber(L, static_cast<lua_Number>(call->unicode));
    lua_call(L, 2, 1);
    if (!lua_isnumber(L, -1))
        return luaL_error(L, "bad glyph index returned from 'unicode_to_glyph' callback, should be number");
    call->glyph = number_to_glyph_index(lua_tonumber(L, -1));
    return 0;
}

cairo_status_t user_font_unicode_to_glyph(cairo_scaled_font_t* font, unsigned long unicode,
                                          unsigned long* glyph_index) {
    const char* name = "user font unicode_to_glyph";
    return at_cairo_boundary(name, [&] {
        UnicodeCall call = {};
        call.unicode = unicode;
        *glyph_index = run_script_call(font, &call, unicode_to_glyph_body, name) ? call.glyph : 0;
        return CAIRO_STATUS_SUCCESS;
    });
}

void install_trampoline(cairo_font_face_t* face, int position) {
    switch (position) {
    case INIT: cairo_user_font_face_set_init_func(face, user_font_init); break;
    case RENDER_GLYPH: cairo_user_font_face_set_render_glyph_func(face, user_font_render_glyph); break;
    case TEXT_TO_GLYPHS: cairo_user_font_face_set_text_to_glyphs_func(face, user_font_text_to_glyphs); break;
    default: cairo_user_font_face_set_unicode_to_glyph_func(face, user_font_unicode_to_glyph); break;
    }
}

}  // namespace

bool font_is_busy(cairo_scaled_font_t* font) {
    for (int i = 0; i < g_num_busy_fonts; i++) {
        if (g_busy_fonts[i] == font)
            return true;
    }
    return false;
}

int raise_font_busy(lua_State* L) {
    return luaL_error(L, "a user font cannot draw or measure text with itself from its own callback");
}

void check_font_not_busy(lua_State* L, cairo_scaled_font_t* font) {
    if (font_is_busy(font))
        raise_font_busy(L);
}

// The options are all checked before the callback record exists, so an
// error leaves nothing to free; the face object made first is collected.
int user_font_face_create(lua_State* L) {
    ObjectBox<cairo_font_face_t>* box = new_object<cairo_font_face_t>(L);
    box->ptr = cairo_user_font_face_create();
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_createtable(L, 4, 0);
    int table = lua_gettop(L);
    for (int position = INIT; position <= UNICODE_TO_GLYPH; position++) {
        const char* name = OPTION_NAMES[position - 1];
        lua_getfield(L, 1, name);
        if (lua_isnil(L, -1)) {
            if (position == RENDER_GLYPH)
                return luaL_error(L, "the '%s' option is required", name);
            lua_pop(L, 1);
            continue;
        }
        if (!lua_isfunction(L, -1))
            return luaL_error(L, "the '%s' option must be a function", name);
        lua_rawseti(L, table, position);
        install_trampoline(box->ptr, position);
    }
    ScriptState* state = script_state(L);
    auto* callbacks = static_cast<UserFontCallbacks*>(malloc(sizeof(UserFontCallbacks)));
    if (!callbacks)
        return luaL_error(L, "not enough memory");
    callbacks->state = state;
    state->users++;
    if (cairo_font_face_set_user_data(box->ptr, &CALLBACKS_KEY, callbacks, destroy_callbacks) != CAIRO_STATUS_SUCCESS) {
        destroy_callbacks(callbacks);
        lua_pop(L, 1);
        return 1;
    }
    push_callback_tables(L);
    lua_pushvalue(L, table);
    lua_rawsetp(L, -2, box->ptr);
    lua_pop(L, 1);
    lua_setuservalue(L, -2);
    return 1;
}

void anchor_user_font(lua_State* L, int object, cairo_font_face_t* face) {
    object = lua_absindex(L, object);
    if (push_callback_table(L, face))
        lua_setuservalue(L, object);
}

// A context may have had several user faces (saved states keep theirs):
// its user value is a set of their callback tables.
void anchor_user_font_in_context(lua_State* L, int context, cairo_font_face_t* face) {
    context = lua_absindex(L, context);
    if (!push_callback_table(L, face))
        return;
    lua_getuservalue(L, context);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 1);
        lua_pushvalue(L, -1);
        lua_setuservalue(L, context);
    }
    lua_insert(L, -2);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

}  // namespace talvik
