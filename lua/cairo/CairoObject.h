// Object kinds of the Cairo module, on the host's one object system
// (LuaType.h): each wraps one cairo pointer in a full userdata whose
// metatable is kept in the registry under a fixed UUID key. The key is also
// the type name that argument checks report.
#pragma once

#include <cairo.h>
#include <lua.hpp>

#include "lua/core/LuaType.h"

#include <type_traits>

namespace talvik {

extern const ObjectKind CONTEXT_KIND, FONT_FACE_KIND, SCALED_FONT_KIND, FONT_OPTIONS_KIND, MATRIX_KIND, PATH_KIND,
    PATTERN_KIND, SURFACE_KIND;

// Script object record: one cairo pointer holding one reference. The
// pointer is null until the cairo object exists and again after "__gc".
template <class T>
struct ObjectBox {
    T* ptr;
};

// Per-kind facts: registry key and how cairo counts references.
template <class T>
struct KindOf {};

template <>
struct KindOf<cairo_t> {
    static constexpr const char* KEY = "7fd5d349-407d-4f37-94ca-87b10e659887";
    static constexpr const char* SCRIPT_NAME = "Cairo.Context";
    static constexpr const ObjectKind* KIND = &CONTEXT_KIND;
    static cairo_t* reference(cairo_t* p) { return cairo_reference(p); }
    static void destroy(cairo_t* p) { cairo_destroy(p); }
};
template <>
struct KindOf<cairo_font_face_t> {
    static constexpr const char* KEY = "131e9825-d896-45bf-acfb-b9c5ca31d5fb";
    static constexpr const char* SCRIPT_NAME = "Cairo.FontFace";
    static constexpr const ObjectKind* KIND = &FONT_FACE_KIND;
    static cairo_font_face_t* reference(cairo_font_face_t* p) { return cairo_font_face_reference(p); }
    static void destroy(cairo_font_face_t* p) { cairo_font_face_destroy(p); }
};
template <>
struct KindOf<cairo_scaled_font_t> {
    static constexpr const char* KEY = "adf08b3e-46ec-40cb-97b5-9f7b1aef32fe";
    static constexpr const char* SCRIPT_NAME = "Cairo.ScaledFont";
    static constexpr const ObjectKind* KIND = &SCALED_FONT_KIND;
    static cairo_scaled_font_t* reference(cairo_scaled_font_t* p) { return cairo_scaled_font_reference(p); }
    static void destroy(cairo_scaled_font_t* p) { cairo_scaled_font_destroy(p); }
};
// Font options and paths are owned outright: no reference counting.
template <>
struct KindOf<cairo_font_options_t> {
    static constexpr const char* KEY = "0e57b68d-910d-4ed1-b51d-6b0e957ca5da";
    static constexpr const char* SCRIPT_NAME = "Cairo.FontOptions";
    static constexpr const ObjectKind* KIND = &FONT_OPTIONS_KIND;
    static void destroy(cairo_font_options_t* p) { cairo_font_options_destroy(p); }
};
template <>
struct KindOf<cairo_path_t> {
    static constexpr const char* KEY = "ee02b00c-5753-4b6d-900d-31fadfba569f";
    static constexpr const char* SCRIPT_NAME = "Cairo.Path";
    static constexpr const ObjectKind* KIND = &PATH_KIND;
    static void destroy(cairo_path_t* p) { cairo_path_destroy(p); }
};
template <>
struct KindOf<cairo_pattern_t> {
    static constexpr const char* KEY = "20864818-7282-49ad-8a0f-43f015a4a470";
    static constexpr const char* SCRIPT_NAME = "Cairo.Pattern";
    static constexpr const ObjectKind* KIND = &PATTERN_KIND;
    static cairo_pattern_t* reference(cairo_pattern_t* p) { return cairo_pattern_reference(p); }
    static void destroy(cairo_pattern_t* p) { cairo_pattern_destroy(p); }
};
template <>
struct KindOf<cairo_surface_t> {
    static constexpr const char* KEY = "a2cc3c86-4178-4f4f-86b0-05fb962fe6fa";
    static constexpr const char* SCRIPT_NAME = "Cairo.Surface";
    static constexpr const ObjectKind* KIND = &SURFACE_KIND;
    static cairo_surface_t* reference(cairo_surface_t* p) { return cairo_surface_reference(p); }
    static void destroy(cairo_surface_t* p) { cairo_surface_destroy(p); }
};
// Matrices are plain tables; only their metatable lives under this key.
constexpr const char* MATRIX_KEY = "b853732b-2b9a-458a-ab6b-73c7999eb2de";

template <class T, class = void>
struct IsKind : std::false_type {};
template <class T>
struct IsKind<T, decltype((void)KindOf<T>::KEY)> : std::true_type {};

// A user font face's script functions are held by the script objects that
// use the face (see CairoUserFont.cpp): the object at index keeps them.
void anchor_user_font(lua_State* L, int object, cairo_font_face_t* face);
void anchor_user_font_in_context(lua_State* L, int context, cairo_font_face_t* face);

// Called with a new script object on top of the stack once it holds its
// pointer; only font faces and scaled fonts have something to do.
inline void adopt(lua_State*, const void*) {}
inline void adopt(lua_State* L, cairo_font_face_t* face) { anchor_user_font(L, -1, face); }
inline void adopt(lua_State* L, cairo_scaled_font_t* font) {
    anchor_user_font(L, -1, cairo_scaled_font_get_font_face(font));
}

// A new script object with a null pointer: allocated and given its
// metatable before the cairo object exists, so a failed allocation leaves
// no cairo object behind.
template <class T>
ObjectBox<T>* new_object(lua_State* L) {
    return push_record<ObjectBox<T>>(L, *KindOf<T>::KIND);
}

// Pushes a script object that takes over the reference ptr holds.
template <class T>
void push_owned(lua_State* L, T* ptr) {
    new_object<T>(L)->ptr = ptr;
    adopt(L, ptr);
}

// Pushes a script object with a new reference on an object cairo owns.
template <class T>
void push_borrowed(lua_State* L, T* ptr) {
    ObjectBox<T>* box = new_object<T>(L);
    box->ptr = KindOf<T>::reference(ptr);
    adopt(L, box->ptr);
}

// The cairo object of a live script object of kind T; a released one (a
// script may call "__gc" by hand) raises instead of handing cairo a null
// pointer.
template <class T>
T* check_object(lua_State* L, int index) {
    return check_live<ObjectBox<T>>(L, index, *KindOf<T>::KIND)->ptr;
}

// The object at index when it is a live object of kind T, else null (no error).
template <class T>
T* test_object(lua_State* L, int index) {
    ObjectBox<T>* box = test_live<ObjectBox<T>>(L, index, *KindOf<T>::KIND);
    return box ? box->ptr : nullptr;
}

template <class T>
int gc_object(lua_State* L) {
    ObjectBox<T>* box = check_record<ObjectBox<T>>(L, 1, *KindOf<T>::KIND);
    T* ptr = box->ptr;
    box->ptr = nullptr;
    if (ptr)
        KindOf<T>::destroy(ptr);
    return 0;
}

// Two script objects are equal when they wrap the same cairo object; a
// released object equals nothing.
template <class T>
int eq_object(lua_State* L) {
    T* a = test_object<T>(L, 1);
    lua_pushboolean(L, a && a == test_object<T>(L, 2));
    return 1;
}

// "Cairo.Context: 0x..." with the cairo object's address, so that two
// objects wrapping the same cairo object show the same text.
template <class T>
int tostring_object(lua_State* L) {
    ObjectBox<T>* box = check_record<ObjectBox<T>>(L, 1, *KindOf<T>::KIND);
    if (box->ptr)
        lua_pushfstring(L, "%s: %p", KindOf<T>::SCRIPT_NAME, static_cast<void*>(box->ptr));
    else
        lua_pushfstring(L, "%s: released", KindOf<T>::SCRIPT_NAME);
    return 1;
}

// cairo's status text of the object ("no error has occurred" when fine).
template <class T, cairo_status_t (*STATUS)(T*)>
int status_of(lua_State* L) {
    lua_pushstring(L, cairo_status_to_string(STATUS(check_object<T>(L, 1))));
    return 1;
}

}  // namespace talvik
