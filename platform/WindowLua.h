// The "Talvik.Window" scripting type: the window object, its methods, and
// the trampolines from the Window's callback slots into script functions.
#pragma once

#include <lua.hpp>

#include "LuaType.h"

class Window;

extern const ObjectKind WINDOW_KIND;  // "Talvik.Window"

void register_window_type(lua_State* L);
// A new window object for window, with no handlers, left on the stack.
void push_window_object(lua_State* L, Window* window);
// From now on every method of the object at index raises "Invalid window reference".
void detach_window_object(lua_State* L, int index);
