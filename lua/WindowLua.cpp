#include "lua/WindowLua.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "lua/cairo/CairoLua.h"
#include "base/Log.h"
#include "lua/core/LuaType.h"
#include "lua/core/LuaValues.h"
#include "host/Window.h"

namespace talvik {

namespace {

struct WindowUserdata {
    Window* ptr;            // null once detached or released
    Window* window;         // whose slots point at the handlers; null once detached
    LuaCallback* handlers;  // one per window event kind, owned
};

// One per script-started animation; the animation's user pointer.
struct AnimationHandlers {
    LuaCallback tick;
    LuaCallback completion;
};

WindowUserdata* check_window_userdata(lua_State* L) { return check_record<WindowUserdata>(L, 1, WINDOW_KIND); }

// A closing window is as good as gone: nothing started on it now (by a
// completion delivered while it closes, say) could ever end.
Window* check_window(lua_State* L) {
    WindowUserdata* u = check_window_userdata(L);
    if (!u->ptr) {
        if (!u->window)
            luaL_argerror(L, 1, "Invalid window reference");
        raise_released(L, 1);
    }
    if (u->ptr->is_closing())
        luaL_argerror(L, 1, "Invalid window reference");
    return u->ptr;
}

// --- handler arguments, pushed inside the protected call ---

const WindowEvent& event_of(const void* data) { return *static_cast<const WindowEvent*>(data); }

int push_no_args(lua_State*, const void*) { return 0; }

int push_context_arg(lua_State* L, const void* data) {
    push_context(L, event_of(data).cr);
    return 1;
}

int push_position(lua_State* L, const void* data) {
    lua_pushinteger(L, event_of(data).x);
    lua_pushinteger(L, event_of(data).y);
    return 2;
}

int push_button(lua_State* L, const void* data) {
    push_position(L, data);
    lua_pushinteger(L, event_of(data).button);
    return 3;
}

int push_key(lua_State* L, const void* data) {
    const WindowEvent& e = event_of(data);
    lua_pushstring(L, e.text);
    lua_pushboolean(L, e.shift);
    lua_pushboolean(L, e.ctrl);
    lua_pushboolean(L, e.alt);
    return 4;
}

int push_key_down(lua_State* L, const void* data) {
    push_key(L, data);
    lua_pushboolean(L, event_of(data).repeat);
    return 5;
}

int push_text(lua_State* L, const void* data) {
    lua_pushstring(L, event_of(data).text);
    return 1;
}

int push_wheel(lua_State* L, const void* data) {
    lua_pushinteger(L, event_of(data).dx);
    lua_pushinteger(L, event_of(data).dy);
    push_position(L, data);
    return 4;
}

// Every window event a script can handle: the method that installs its
// handler, the name its errors are logged with, and its arguments.
struct EventHandler {
    WindowEventKind kind;
    const char* setter;
    const char* trampoline;
    LuaArgsFn push_args;
};

const EventHandler EVENT_HANDLERS[NUM_WINDOW_EVENTS] = {
    {WINDOW_CLOSE, "set_close_handler", "window_close_callback", push_no_args},
    {WINDOW_DRAW, "set_draw_func", "window_draw_callback", push_context_arg},
    {WINDOW_MOUSE_MOVE, "set_mouse_move_handler", "window_mouse_move_callback", push_position},
    {WINDOW_MOUSE_DOWN, "set_mouse_down_handler", "window_mouse_down_callback", push_button},
    {WINDOW_MOUSE_UP, "set_mouse_up_handler", "window_mouse_up_callback", push_button},
    {WINDOW_KEY_DOWN, "set_key_down_handler", "window_key_down_callback", push_key_down},
    {WINDOW_KEY_UP, "set_key_up_handler", "window_key_up_callback", push_key},
    {WINDOW_TEXT_INPUT, "set_text_input_handler", "window_text_input_callback", push_text},
    {WINDOW_TIMER, "set_timer", "window_timer_callback", push_no_args},
    {WINDOW_MOUSE_WHEEL, "set_mouse_wheel_handler", "window_mouse_wheel_callback", push_wheel},
    {WINDOW_FOCUS, "set_focus_handler", "window_focus_callback", push_text},
};

// The one trampoline: the slot's LuaCallback is the user pointer.
void window_event_callback(void* user, const WindowEvent& event) {
    const EventHandler& handler = EVENT_HANDLERS[event.kind];
    call_lua_callback(*static_cast<LuaCallback*>(user), handler.trampoline, handler.push_args, &event);
}

int push_progress(lua_State* L, const void* data) {
    lua_pushnumber(L, *static_cast<const double*>(data));
    return 1;
}

void animation_tick_callback(void* user, double progress) {
    const LuaCallback& cb = static_cast<AnimationHandlers*>(user)->tick;
    if (has_lua_callback(cb))
        call_lua_callback(cb, "animation tick_cb", push_progress, &progress);
}

int push_completion_reason(lua_State* L, const void* data) {
    lua_pushstring(L, animation_completion_name(*static_cast<const AnimationCompletion*>(data)));
    return 1;
}

void animation_completion_callback(void* user, AnimationCompletion reason) {
    AnimationHandlers* handlers = static_cast<AnimationHandlers*>(user);
    if (has_lua_callback(handlers->completion))
        call_lua_callback(handlers->completion, "animation completion_cb", push_completion_reason, &reason);
    release_lua_callback(handlers->tick);
    release_lua_callback(handlers->completion);
    free(handlers);
}

// --- methods ---

int window_get_width(lua_State* L) {
    lua_pushinteger(L, check_window(L)->width());
    return 1;
}

int window_get_height(lua_State* L) {
    lua_pushinteger(L, check_window(L)->height());
    return 1;
}

int window_is_fullscreen(lua_State* L) {
    lua_pushboolean(L, check_window(L)->is_fullscreen());
    return 1;
}

double number_field(lua_State* L, int table, const char* name) {
    lua_getfield(L, table, name);
    double value = lua_tonumberx(L, -1, nullptr);  // 0 when missing or not numeric
    lua_pop(L, 1);
    return value;
}

int window_invalidate(lua_State* L) {
    Window* window = check_window(L);
    if (lua_gettop(L) < 2 || lua_isnil(L, 2)) {
        window->invalidate();
        return 0;
    }
    luaL_checktype(L, 2, LUA_TTABLE);
    double left = number_field(L, 2, "left");
    double top = number_field(L, 2, "top");
    double width = number_field(L, 2, "width");
    double height = number_field(L, 2, "height");
    // The table's metamethods may have replaced or released the window.
    window = check_window(L);
    // The width is rounded up on its own, not the right edge. Saturating: a
    // huge or NaN value must not be undefined behaviour; the window clips the
    // rectangle anyway.
    window->add_dirty_rect(number_to_int(std::floor(left)), number_to_int(std::floor(top)),
                           number_to_int(std::ceil(width)), number_to_int(std::ceil(height)));
    return 0;
}

int window_request_close(lua_State* L) {
    check_window(L)->request_close();
    return 0;
}

int window_start_text_input(lua_State* L) {
    check_window(L)->start_text_input();
    return 0;
}

int window_stop_text_input(lua_State* L) {
    check_window(L)->stop_text_input();
    return 0;
}

int window_is_text_input_active(lua_State* L) {
    lua_pushboolean(L, check_window(L)->is_text_input_active());
    return 1;
}

// Checks the object and the function at fn_index, stores the function in
// the event's slot and makes the slot the window's callback for the event.
LuaCallback* install_handler(lua_State* L, WindowEventKind kind, int fn_index) {
    Window* window = check_window(L);
    luaL_checktype(L, fn_index, LUA_TFUNCTION);
    LuaCallback* cb = &check_window_userdata(L)->handlers[kind];
    set_lua_callback(*cb, L, fn_index);
    window->set_callback(kind, window_event_callback, cb);
    return cb;
}

// Every handler setter but set_timer; the event kind is its upvalue.
int window_set_handler(lua_State* L) {
    install_handler(L, WindowEventKind(lua_tointeger(L, lua_upvalueindex(1))), 2);
    return 0;
}

int window_set_timer(lua_State* L) {
    Window* window = check_window(L);
    uint32_t interval = check_uint32(L, 2, "interval out of range");
    luaL_checktype(L, 3, LUA_TFUNCTION);
    LuaCallback* cb = &check_window_userdata(L)->handlers[WINDOW_TIMER];
    set_lua_callback(*cb, L, 3);
    // A running timer is replaced; a failed SDL timer is logged only.
    window->set_timer(interval, window_event_callback, cb);
    return 0;
}

int window_kill_timer(lua_State* L) {
    check_window(L)->kill_timer();
    return 0;
}

bool optional_function(lua_State* L, int index) {
    if (lua_isnoneornil(L, index))
        return false;
    luaL_checktype(L, index, LUA_TFUNCTION);
    return true;
}

int window_start_animation_timer(lua_State* L) {
    Window* window = check_window(L);
    uint32_t duration = check_uint32(L, 2, "duration out of range");
    bool has_tick = optional_function(L, 3);
    bool has_completion = optional_function(L, 4);
    // Every check has passed: nothing below raises but an out-of-memory
    // error. The references come first, while there is nothing to free.
    AnimationHandlers taken = {NO_LUA_CALLBACK, NO_LUA_CALLBACK};
    if (has_tick)
        set_lua_callback(taken.tick, L, 3);
    if (has_completion)
        set_lua_callback(taken.completion, L, 4);
    AnimationHandlers* handlers = static_cast<AnimationHandlers*>(malloc(sizeof(AnimationHandlers)));
    uint32_t id = 0;
    // check_window has refused a closing window: only memory can fail here.
    if (handlers)
        *handlers = taken;
    if (!handlers || !window->start_animation_timer(duration, animation_tick_callback, animation_completion_callback,
                                                    handlers, &id)) {
        free(handlers);
        release_lua_callback(taken.tick);
        release_lua_callback(taken.completion);
        return luaL_error(L, "not enough memory");
    }
    lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(id)));
    return 1;
}

uint32_t check_animation_id(lua_State* L) {
    luaL_checktype(L, 2, LUA_TLIGHTUSERDATA);
    return uint32_t(reinterpret_cast<uintptr_t>(lua_touserdata(L, 2)));
}

int window_skip_animation_timer(lua_State* L) {
    Window* window = check_window(L);
    window->skip_animation_timer(check_animation_id(L));
    return 0;
}

int window_cancel_animation_timer(lua_State* L) {
    Window* window = check_window(L);
    window->cancel_animation_timer(check_animation_id(L));
    return 0;
}

int window_kill_all_animations(lua_State* L) {
    check_window(L)->kill_all_animations();
    return 0;
}

// A script may call this on the current window: the object is released,
// but the handlers stay until the window is gone, as the Window still
// calls them; the finaliser after the detach frees them.
int window_gc(lua_State* L) {
    WindowUserdata* u = check_window_userdata(L);
    log_message(LOG_TRACE, "Window:__gc");
    u->ptr = nullptr;
    if (u->window || !u->handlers)
        return 0;
    for (int i = 0; i < NUM_WINDOW_EVENTS; i++)
        release_lua_callback(u->handlers[i]);
    free(u->handlers);
    u->handlers = nullptr;
    return 0;
}

const luaL_Reg WINDOW_METHODS[] = {
    {"get_width", window_get_width},
    {"get_height", window_get_height},
    {"is_fullscreen", window_is_fullscreen},
    {"invalidate", window_invalidate},
    {"request_close", window_request_close},
    {"start_text_input", window_start_text_input},
    {"stop_text_input", window_stop_text_input},
    {"is_text_input_active", window_is_text_input_active},
    {"set_timer", window_set_timer},
    {"kill_timer", window_kill_timer},
    {"start_animation_timer", window_start_animation_timer},
    {"skip_animation_timer", window_skip_animation_timer},
    {"cancel_animation_timer", window_cancel_animation_timer},
    {"kill_all_animations", window_kill_all_animations},
    {"__gc", window_gc},
    {nullptr, nullptr},
};

}  // namespace

const ObjectKind WINDOW_KIND = {"Talvik.Window", nullptr, nullptr, WINDOW_METHODS};

void register_window_type(lua_State* L) {
    register_object_kind(L, WINDOW_KIND);
    push_kind_metatable(L, WINDOW_KIND);
    for (int i = 0; i < NUM_WINDOW_EVENTS; i++) {
        const EventHandler& handler = EVENT_HANDLERS[i];
        ASSERT(handler.kind == i);
        if (handler.kind == WINDOW_TIMER)
            continue;  // set_timer takes an interval too
        lua_pushinteger(L, handler.kind);
        lua_pushcclosure(L, window_set_handler, 1);
        lua_setfield(L, -2, handler.setter);
    }
    lua_pop(L, 1);
}

void push_window_object(lua_State* L, Window* window) {
    WindowUserdata* u = push_record<WindowUserdata>(L, WINDOW_KIND);
    LuaCallback* handlers = static_cast<LuaCallback*>(malloc(NUM_WINDOW_EVENTS * sizeof(LuaCallback)));
    // The record is still all zero: a released object with nothing to free.
    if (!handlers)
        luaL_error(L, "not enough memory");
    for (int i = 0; i < NUM_WINDOW_EVENTS; i++)
        handlers[i] = NO_LUA_CALLBACK;
    u->ptr = window;
    u->window = window;
    u->handlers = handlers;
}

void detach_window_object(lua_State* L, int index) {
    WindowUserdata* u = check_record<WindowUserdata>(L, index, WINDOW_KIND);
    u->ptr = nullptr;
    u->window = nullptr;
    if (u->handlers)
        for (int i = 0; i < NUM_WINDOW_EVENTS; i++)
            release_lua_callback(u->handlers[i]);
}

Window* window_object_window(lua_State* L, int index) {
    return check_record<WindowUserdata>(L, index, WINDOW_KIND)->window;
}

}  // namespace talvik
