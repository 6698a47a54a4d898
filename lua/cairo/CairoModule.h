// What each object-kind source of the module gives the module frame.
#pragma once

#include "lua/cairo/CairoLua.h"
#include "lua/cairo/CairoObject.h"

namespace talvik {

// Module functions, each in the source of the kind it makes.
int context_create(lua_State* L);
int font_options_create(lua_State* L);
int format_stride_for_width(lua_State* L);
int image_surface_create(lua_State* L);
int image_surface_create_from_data(lua_State* L);
int matrix_create(lua_State* L);
int pattern_create_for_surface(lua_State* L);
int pattern_create_linear(lua_State* L);
int pattern_create_radial(lua_State* L);
int pattern_create_rgb(lua_State* L);
int pattern_create_rgba(lua_State* L);
int scaled_font_create(lua_State* L);
int surface_create_similar(lua_State* L);
int toy_font_face_create(lua_State* L);
int user_font_face_create(lua_State* L);

// A fresh font options object filled by get(object, options): the
// get_font_options method of contexts, surfaces and scaled fonts.
// The object is taken after the new one is made, which may run a finaliser
// that releases it.
template <class T, void (*GET)(T*, cairo_font_options_t*)>
int get_font_options_of(lua_State* L) {
    check_object<T>(L, 1);
    ObjectBox<cairo_font_options_t>* box = new_object<cairo_font_options_t>(L);
    box->ptr = cairo_font_options_create();
    GET(check_object<T>(L, 1), box->ptr);
    return 1;
}

// Tells the collector about the pixel memory of an image surface just made.
void report_surface_memory(lua_State* L, cairo_surface_t* surface);

// Whether font's user-font callbacks are running: cairo holds the font's
// lock then, and using the font again would deadlock. check_font_not_busy
// raises then, as raise_font_busy does.
bool font_is_busy(cairo_scaled_font_t* font);
int raise_font_busy(lua_State* L);
void check_font_not_busy(lua_State* L, cairo_scaled_font_t* font);

// A user font's callbacks run scripts in the middle of a text call, and a
// script may release there the very object the call works on (cr:__gc()):
// such a call holds a reference of its own while cairo runs. Take it after
// every argument is read and push results after it is dropped, so that no
// raised error skips the release.
template <class T, class F>
void call_pinned(T* object, F call) {
    KindOf<T>::reference(object);
    call();
    KindOf<T>::destroy(object);
}

// Text methods run under the context's pin (call_pinned), and first make
// sure that its font is not in the middle of drawing a glyph for itself.
// Finding the font may run its init callback: the pin comes first. False,
// with nothing drawn, when the font is busy.
template <class F>
bool call_text(cairo_t* cr, F call) {
    bool ran = false;
    call_pinned(cr, [&] {
        ran = !font_is_busy(cairo_get_scaled_font(cr));
        if (ran)
            call();
    });
    return ran;
}

// Paragraphs laid out in lines (CairoTextLayout.cpp).
int context_text_layout(lua_State* L);
int context_show_text_layout(lua_State* L);

}  // namespace talvik
