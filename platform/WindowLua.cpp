/*
 * Exposes the host's Window to scripts as an object whose record holds the Window pointer and a
 * separately allocated array of handler slots. Setting a handler stores the script function in its
 * slot and gives the Window a trampoline with the slot's address as user pointer; an event then
 * goes from the Window through the trampoline to the script function, in protected mode. The
 * Window keeps those addresses, so the array stays until the object has been detached and then
 * finalised. An animation carries a record of its own, which its completion callback frees.
 */
#include "WindowLua.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "CairoLua.h"
#include "Log.h"
#include "LuaType.h"
#include "Window.h"

namespace {

// Handler slots, in the order of the Window's callback slots.
enum HandlerSlot {
    SLOT_CLOSE,
    SLOT_DRAW,
    SLOT_MOUSE_MOVE,
    SLOT_MOUSE_DOWN,
    SLOT_MOUSE_UP,
    SLOT_KEY_DOWN,
    SLOT_KEY_UP,
    SLOT_TEXT_INPUT,
    SLOT_TIMER,
    // Sizes the handlers array and bounds the loops over it, so it has to stay last.
    NUM_HANDLER_SLOTS
};

// A filled record is in one of three states: ptr set and attached while in use, ptr null but
// attached after a script called __gc, and ptr null and not attached once the host has detached
// it. The Window holds addresses of single handler entries, so the array must not be moved or
// reallocated while attached.
struct WindowUserdata {
    Window* ptr;             // null once detached or released
    bool attached;           // the Window may still call the handlers
    LuaCallback* handlers;   // NUM_HANDLER_SLOTS entries, owned
};

// One per script-started animation; the animation's user pointer.
struct AnimationHandlers {
    LuaCallback tick;
    LuaCallback completion;
};

WindowUserdata* check_window_userdata(lua_State* L) {
    return check_record<WindowUserdata>(L, 1, WINDOW_KIND);
}

Window* check_window(lua_State* L) {
    WindowUserdata* u = check_window_userdata(L);
    // If still attached, a script released the object itself; otherwise the host detached it. Both
    // branches end in luaL_argerror, which does not return, so the caller never gets a null
    // pointer.
    if (!u->ptr) {
        if (!u->attached) luaL_argerror(L, 1, "Invalid window reference");
        raise_released(L, 1);
    }
    return u->ptr;
}

// --- trampolines: the slot's LuaCallback is the user pointer ---

void window_close_callback(void* user) {
    // The handler may install another function in this same slot while it runs. The slot is then
    // overwritten in place, and the running function stays alive on the Lua stack.
    const LuaCallback& cb = *static_cast<LuaCallback*>(user);
    push_lua_callback(cb);
    call_protected(cb.L, 0, "window_close_callback");
}

// The handler (argument 1) called with a context object for the light
// pointer (argument 2). The object is made here, inside the protected call:
// the window's paint scope is alive below, and a failed allocation must be
// a handler error, neither an abort nor a jump past the scope.
int call_with_context(lua_State* L) {
    cairo_t* cr = static_cast<cairo_t*>(lua_touserdata(L, 2));
    lua_pop(L, 1);
    push_context(L, cr);
    lua_call(L, 1, 0);
    return 0;
}

void window_draw_callback(void* user, cairo_t* cr) {
    const LuaCallback& cb = *static_cast<LuaCallback*>(user);
    // The wrapper goes below its two arguments, so call_with_context is what the protected call
    // runs, and an error in the handler unwinds through it to here.
    lua_pushcfunction(cb.L, call_with_context);
    push_lua_callback(cb);
    lua_pushlightuserdata(cb.L, cr);
    call_protected(cb.L, 2, "window_draw_callback");
}

void window_mouse_move_callback(void* user, int x, int y) {
    const LuaCallback& cb = *static_cast<LuaCallback*>(user);
    push_lua_callback(cb);
    lua_pushinteger(cb.L, x);
    lua_pushinteger(cb.L, y);
    call_protected(cb.L, 2, "window_mouse_move_callback");
}

// Leaves the function and three arguments on cb.L; the count given to call_protected has to match.
void push_button_args(const LuaCallback& cb, int x, int y, int button) {
    push_lua_callback(cb);
    lua_pushinteger(cb.L, x);
    lua_pushinteger(cb.L, y);
    lua_pushinteger(cb.L, button);
}

void window_mouse_down_callback(void* user, int x, int y, int button) {
    const LuaCallback& cb = *static_cast<LuaCallback*>(user);
    push_button_args(cb, x, y, button);
    call_protected(cb.L, 3, "window_mouse_down_callback");
}

void window_mouse_up_callback(void* user, int x, int y, int button) {
    const LuaCallback& cb = *static_cast<LuaCallback*>(user);
    push_button_args(cb, x, y, button);
    call_protected(cb.L, 3, "window_mouse_up_callback");
}

void push_key_args(const LuaCallback& cb, const char* name, bool shift, bool ctrl, bool alt) {
    push_lua_callback(cb);
    lua_pushstring(cb.L, name);
    lua_pushboolean(cb.L, shift);
    lua_pushboolean(cb.L, ctrl);
    lua_pushboolean(cb.L, alt);
}

void window_key_down_callback(void* user, const char* name, bool shift, bool ctrl, bool alt) {
    const LuaCallback& cb = *static_cast<LuaCallback*>(user);
    push_key_args(cb, name, shift, ctrl, alt);
    call_protected(cb.L, 4, "window_key_down_callback");
}

void window_key_up_callback(void* user, const char* name, bool shift, bool ctrl, bool alt) {
    const LuaCallback& cb = *static_cast<LuaCallback*>(user);
    push_key_args(cb, name, shift, ctrl, alt);
    call_protected(cb.L, 4, "window_key_up_callback");
}

void window_text_input_callback(void* user, const char* text) {
    const LuaCallback& cb = *static_cast<LuaCallback*>(user);
    push_lua_callback(cb);
    lua_pushstring(cb.L, text);
    call_protected(cb.L, 1, "window_text_input_callback");
}

void window_timer_callback(void* user) {
    const LuaCallback& cb = *static_cast<LuaCallback*>(user);
    push_lua_callback(cb);
    call_protected(cb.L, 0, "window_timer_callback");
}

void animation_tick_callback(void* user, double progress) {
    // An absent tick has a null state as well as no reference, so it must not be pushed.
    const LuaCallback& cb = static_cast<AnimationHandlers*>(user)->tick;
    if (!has_lua_callback(cb)) return;
    push_lua_callback(cb);
    lua_pushnumber(cb.L, progress);
    call_protected(cb.L, 1, "animation tick_cb");
}

void animation_completion_callback(void* user, AnimationCompletion reason) {
    AnimationHandlers* handlers = static_cast<AnimationHandlers*>(user);
    const char* name = animation_completion_name(reason);
    const LuaCallback& cb = handlers->completion;
    if (has_lua_callback(cb)) {
        push_lua_callback(cb);
        lua_pushstring(cb.L, name);
        call_protected(cb.L, 1, "animation completion_cb");
    }
    // Ends the life of the record made by window_start_animation_timer, so no tick may follow. The
    // release runs even without a completion function, since the tick may still hold a reference.
    release_lua_callback(handlers->tick);
    release_lua_callback(handlers->completion);
    free(handlers);
}

// --- methods ---

int window_get_width(lua_State* L) {
    lua_pushinteger(L, check_window(L)->get_width());
    return 1;
}

int window_get_height(lua_State* L) {
    lua_pushinteger(L, check_window(L)->get_height());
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

// Truncation to 32 bits, saturating: a huge or NaN value must not be
// undefined behaviour; the window clips the rectangle anyway.
int to_int32(double value) {
    // NaN is the one value that differs from itself. The bounds are then tested as doubles, before
    // the cast: 3e9 gives INT32_MAX and -3e9 gives INT32_MIN.
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return int(value);
}

int window_invalidate(lua_State* L) {
    Window* window = check_window(L);
    if (lua_gettop(L) < 2 || lua_isnil(L, 2)) {
        window->invalidate();
        return 0;
    }
    luaL_checktype(L, 2, LUA_TTABLE);
    // A missing field counts as 0. With left 10.5 and width 20.2 the rectangle starts at
    // floor(10.5) = 10 and is ceil(20.2) = 21 wide.
    double left = number_field(L, 2, "left");
    double top = number_field(L, 2, "top");
    double width = number_field(L, 2, "width");
    double height = number_field(L, 2, "height");
    // The width is rounded up on its own, not the right edge.
    window->add_dirty_rect(to_int32(std::floor(left)), to_int32(std::floor(top)),
                           to_int32(std::ceil(width)), to_int32(std::ceil(height)));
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

// Checks the object and the function (argument 2), stores the function
// in the slot and returns the slot, which is the callback's user pointer.
LuaCallback* install_handler(lua_State* L, HandlerSlot slot, int fn_index) {
    // Both checks come before the slot is touched, so a bad call leaves the old handler in place.
    // Replacing a function reuses the slot's address, so a pointer the Window already has stays
    // valid and reaches the new function.
    check_window(L);
    luaL_checktype(L, fn_index, LUA_TFUNCTION);
    LuaCallback* cb = &check_window_userdata(L)->handlers[slot];
    set_lua_callback(*cb, L, fn_index);
    return cb;
}

int window_set_close_handler(lua_State* L) {
    // The function is in its slot before the Window gets the slot's address; the trampoline pushes
    // whatever is there without testing for an empty slot.
    LuaCallback* cb = install_handler(L, SLOT_CLOSE, 2);
    check_window(L)->set_close_callback(window_close_callback, cb);
    return 0;
}

int window_set_draw_func(lua_State* L) {
    LuaCallback* cb = install_handler(L, SLOT_DRAW, 2);
    check_window(L)->set_draw_callback(window_draw_callback, cb);
    return 0;
}

int window_set_mouse_move_handler(lua_State* L) {
    LuaCallback* cb = install_handler(L, SLOT_MOUSE_MOVE, 2);
    check_window(L)->set_mouse_move_callback(window_mouse_move_callback, cb);
    return 0;
}

int window_set_mouse_down_handler(lua_State* L) {
    LuaCallback* cb = install_handler(L, SLOT_MOUSE_DOWN, 2);
    check_window(L)->set_mouse_down_callback(window_mouse_down_callback, cb);
    return 0;
}

int window_set_mouse_up_handler(lua_State* L) {
    LuaCallback* cb = install_handler(L, SLOT_MOUSE_UP, 2);
    check_window(L)->set_mouse_up_callback(window_mouse_up_callback, cb);
    return 0;
}

int window_set_key_down_handler(lua_State* L) {
    LuaCallback* cb = install_handler(L, SLOT_KEY_DOWN, 2);
    check_window(L)->set_key_down_callback(window_key_down_callback, cb);
    return 0;
}

int window_set_key_up_handler(lua_State* L) {
    LuaCallback* cb = install_handler(L, SLOT_KEY_UP, 2);
    check_window(L)->set_key_up_callback(window_key_up_callback, cb);
    return 0;
}

int window_set_text_input_handler(lua_State* L) {
    LuaCallback* cb = install_handler(L, SLOT_TEXT_INPUT, 2);
    check_window(L)->set_text_input_callback(window_text_input_callback, cb);
    return 0;
}

int window_set_timer(lua_State* L) {
    check_window(L);
    lua_Integer interval = luaL_checkinteger(L, 2);
    // Without this check the cast below would wrap: 4294967296 would become an interval of 0.
    luaL_argcheck(L, interval >= 0 && interval <= lua_Integer(UINT32_MAX), 2,
                  "interval out of range");
    LuaCallback* cb = install_handler(L, SLOT_TIMER, 3);
    // A running timer is replaced; a failed SDL timer is logged only.
    check_window(L)->set_timer(uint32_t(interval), window_timer_callback, cb);
    return 0;
}

int window_kill_timer(lua_State* L) {
    check_window(L)->kill_timer();
    return 0;
}

bool optional_function(lua_State* L, int index) {
    // Nil counts as left out, so a script can pass a completion function without a tick.
    if (lua_isnoneornil(L, index)) return false;
    luaL_checktype(L, index, LUA_TFUNCTION);
    return true;
}

int window_start_animation_timer(lua_State* L) {
    Window* window = check_window(L);
    lua_Integer duration = luaL_checkinteger(L, 2);
    luaL_argcheck(L, duration >= 0 && duration <= lua_Integer(UINT32_MAX), 2,
                  "duration out of range");
    bool has_tick = optional_function(L, 3);
    bool has_completion = optional_function(L, 4);
    // Every check has passed: nothing below raises but an out-of-memory error.
    AnimationHandlers* handlers =
        static_cast<AnimationHandlers*>(malloc(sizeof(AnimationHandlers)));
    ASSERT_MSG(handlers != nullptr, "out of memory for animation handlers");
    // Needed before set_lua_callback, which releases what the field holds; malloc leaves that
    // undefined.
    handlers->tick = NO_LUA_CALLBACK;
    handlers->completion = NO_LUA_CALLBACK;
    if (has_tick) set_lua_callback(handlers->tick, L, 3);
    if (has_completion) set_lua_callback(handlers->completion, L, 4);
    // From here on the record belongs to the animation, and animation_completion_callback frees
    // it.
    uint32_t id = window->start_animation_timer(uint32_t(duration), animation_tick_callback,
                                                animation_completion_callback, handlers);
    // The id travels as a pointer value that is not dereferenced: id 7 becomes address 7, and
    // check_animation_id turns it back into 7.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(id)));
    return 1;
}

uint32_t check_animation_id(lua_State* L) {
    // A plain number is refused: the script has to hand back the light userdata it got from
    // start_animation_timer.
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
    // Not check_window, which raises for a released or detached object; the finaliser has to
    // accept both.
    WindowUserdata* u = check_window_userdata(L);
    log_message(LOG_TRACE, "Window:__gc");
    u->ptr = nullptr;
    // A script's own __gc call stops here while the Window is attached; the finaliser run after
    // the detach goes on and frees. The null test covers a repeated run and a record that was
    // never filled.
    if (u->attached || !u->handlers) return 0;
    for (int i = 0; i < NUM_HANDLER_SLOTS; i++) release_lua_callback(u->handlers[i]);
    free(u->handlers);
    u->handlers = nullptr;
    return 0;
}

// These go into a table that is its own __index, so a script can call __gc like an ordinary
// method.
const luaL_Reg WINDOW_METHODS[] = {
    {"get_width", window_get_width},
    {"get_height", window_get_height},
    {"is_fullscreen", window_is_fullscreen},
    {"invalidate", window_invalidate},
    {"request_close", window_request_close},
    {"start_text_input", window_start_text_input},
    {"stop_text_input", window_stop_text_input},
    {"is_text_input_active", window_is_text_input_active},
    {"set_close_handler", window_set_close_handler},
    {"set_draw_func", window_set_draw_func},
    {"set_mouse_move_handler", window_set_mouse_move_handler},
    {"set_mouse_down_handler", window_set_mouse_down_handler},
    {"set_mouse_up_handler", window_set_mouse_up_handler},
    {"set_key_down_handler", window_set_key_down_handler},
    {"set_key_up_handler", window_set_key_up_handler},
    {"set_text_input_handler", window_set_text_input_handler},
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

// The address of this object is the registry key of the metatable, so there must be just one. The
// two null fields leave _NAME and _classname unset.
const ObjectKind WINDOW_KIND = {"Talvik.Window", nullptr, nullptr, WINDOW_METHODS};

void register_window_type(lua_State* L) { register_object_kind(L, WINDOW_KIND); }

// Leaves the new object on the stack. The record is made before the malloc, so an error raised
// while making it leaks nothing. The object has to stay reachable until it is detached: finalised
// while attached, it would leave its handlers unfreed.
void push_window_object(lua_State* L, Window* window) {
    WindowUserdata* u = push_record<WindowUserdata>(L, WINDOW_KIND);
    LuaCallback* handlers =
        static_cast<LuaCallback*>(malloc(NUM_HANDLER_SLOTS * sizeof(LuaCallback)));
    ASSERT_MSG(handlers != nullptr, "out of memory for window handlers");
    for (int i = 0; i < NUM_HANDLER_SLOTS; i++) handlers[i] = NO_LUA_CALLBACK;
    u->ptr = window;
    u->attached = true;
    u->handlers = handlers;
}

// Meant for when the Window makes no more callbacks: with attached off, the next finaliser run
// frees the slots that the Window's user pointers refer to. Methods that go through check_window
// then raise "Invalid window reference".
void detach_window_object(lua_State* L, int index) {
    WindowUserdata* u = check_record<WindowUserdata>(L, index, WINDOW_KIND);
    u->ptr = nullptr;
    u->attached = false;
}
