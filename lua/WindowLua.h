// The "Talvik.Window" scripting type: the window object, its methods, and
// the trampolines from the Window's callback slots into script functions.
#pragma once

#include <lua.hpp>

#include "lua/core/LuaType.h"

namespace talvik {

class Window;

extern const ObjectKind WINDOW_KIND;  // "Talvik.Window"

void register_window_type(lua_State* L);
// A new window object for window, with no handlers, left on the stack.
void push_window_object(lua_State* L, Window* window);
// From now on every method of the object at index raises "Invalid window
// reference". Its handlers can never run again: they are released now, so
// that a handler holding the object (as its upvalue, say) keeps nothing alive.
void detach_window_object(lua_State* L, int index);
// The window of the object at index, null once detached.
Window* window_object_window(lua_State* L, int index);

}  // namespace talvik
