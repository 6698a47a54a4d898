// The "Cairo" scripting module and the few calls through which host code
// hands cairo objects to scripts and takes them back.
#pragma once

#include <cairo.h>
#include <lua.hpp>

namespace talvik {

// Builds the module table, leaves it on the stack and registers the metatables
// of the eight object kinds (an already registered one is left as it is).
void open_cairo_module(lua_State* L);

// Each push takes a reference of its own; the caller keeps or drops its own.
// push_surface is for surfaces the host has just made: it tells the
// collector about their pixel memory.
void push_context(lua_State* L, cairo_t* cr);
void push_surface(lua_State* L, cairo_surface_t* surface);
void push_font_face(lua_State* L, cairo_font_face_t* face);

// The cairo object of argument index, or the standard bad-argument error
// naming the kind. No reference is taken.
cairo_t* check_context(lua_State* L, int index);
cairo_surface_t* check_surface(lua_State* L, int index);

}  // namespace talvik
