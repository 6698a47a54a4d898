// How plain values cross between scripts and cairo: matrices as tables of
// six numbers, extents as tables with named fields, glyphs and text
// clusters as arrays of small number tables.
#pragma once

#include <cairo.h>
#include <lua.hpp>

#include "lua/core/LuaValues.h"

namespace talvik {

// Any table with numbers at 1..6 (xx, yx, xy, yy, x0, y0); the metatable is
// not required.
void read_matrix(lua_State* L, int index, cairo_matrix_t* matrix);
// A new table with the matrix metatable.
void push_matrix(lua_State* L, const cairo_matrix_t* matrix);
// Writes the six entries back into the table at index with raw sets.
void store_matrix(lua_State* L, int index, const cairo_matrix_t* matrix);

void push_font_extents(lua_State* L, const cairo_font_extents_t* extents);
void read_font_extents(lua_State* L, int index, cairo_font_extents_t* extents);
void push_text_extents(lua_State* L, const cairo_text_extents_t* extents);
void read_text_extents(lua_State* L, int index, cairo_text_extents_t* extents);

// Glyph arrays and text clusters are checked whole before anything is
// allocated, so an error never leaves an array behind.
//
// check_* raise the conversion errors and return the entry count; copy_*
// then allocate with cairo's allocators (null when empty or out of memory)
// and never raise. read_* do both and raise when out of memory. The caller
// frees with cairo_glyph_free / cairo_text_cluster_free.
int check_glyphs(lua_State* L, int index);
cairo_glyph_t* copy_glyphs(lua_State* L, int index, int n);
cairo_glyph_t* read_glyphs(lua_State* L, int index, int* num_glyphs);
void push_glyphs(lua_State* L, const cairo_glyph_t* glyphs, int num_glyphs);
// "backward" (any true value) sets the backward flag.
int check_text_clusters(lua_State* L, int index, cairo_text_cluster_flags_t* flags);
cairo_text_cluster_t* copy_text_clusters(lua_State* L, int index, int n);
cairo_text_cluster_t* read_text_clusters(lua_State* L, int index, int* num_clusters, cairo_text_cluster_flags_t* flags);
void push_text_clusters(lua_State* L, const cairo_text_cluster_t* clusters, int num_clusters,
                        cairo_text_cluster_flags_t flags);

// A script number as a glyph index: truncated, clamped to 0..ULONG_MAX, NaN
// gives 0 (number_to_int of lua/core/LuaValues.h does the same for int).
unsigned long number_to_glyph_index(lua_Number n);

}  // namespace talvik
