// Most methods of the module only check their object, read numbers or
// names, make one cairo call and push what it gives back. bind<F> builds
// such a method from the cairo function's own signature: each parameter
// type says how it is read from the stack (in order, from argument 1) or,
// for the out-parameters, how it is handed back after the result.
//
//   {"move_to", bind<cairo_move_to>}           cr, x, y
//   {"get_line_cap", bind<cairo_get_line_cap>} name, or nothing
//   {"path_extents", bind<cairo_path_extents>} x1, y1, x2, y2
#pragma once

#include "lua/cairo/CairoEnums.h"
#include "lua/cairo/CairoObject.h"
#include "lua/cairo/CairoValues.h"

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace talvik {

// How a bound function's result is shown to scripts.
enum class Result {
    VALUE,     // numbers, names, text; an object result takes cairo's reference
    BOOLEAN,   // a cairo_bool_t
    BORROWED,  // an object cairo keeps: the script object takes a new reference
};

// Arg<T>: IN parameters take the next argument; OUT parameters take none
// and are pushed after the call. Holders are trivially destructible, as a
// raised error skips their destructors.
template <class T, class = void>
struct Arg;

template <class H>
struct InArg {
    static constexpr bool IN = true;
    static constexpr bool OUT = false;
    using Holder = H;
    static void check_again(lua_State*, int, H&) {}
};

template <class H>
struct OutArg {
    static constexpr bool IN = false;
    static constexpr bool OUT = true;
    using Holder = H;
    static H read(lua_State*, int) { return H{}; }
    static void check_again(lua_State*, int, H&) {}
    static H* pass(H& h) { return &h; }
};

// luaL_checknumber's conversion with one library call on the fast path; a
// value that is not a number goes to it for the standard error.
inline double read_number(lua_State* L, int i) {
    int is_number;
    double v = lua_tonumberx(L, i, &is_number);
    return is_number ? v : luaL_checknumber(L, i);
}

template <>
struct Arg<double> : InArg<double> {
    static double read(lua_State* L, int i) { return read_number(L, i); }
    static double pass(double h) { return h; }
};

template <>
struct Arg<const char*> : InArg<const char*> {
    static const char* read(lua_State* L, int i) { return luaL_checkstring(L, i); }
    static const char* pass(const char* h) { return h; }
};

template <class E>
struct Arg<E, std::enable_if_t<IsEnum<E>::value>> : InArg<E> {
    static E read(lua_State* L, int i) { return check_enum<E>(L, i); }
    static E pass(E h) { return h; }
};

template <>
struct Arg<cairo_antialias_t> : InArg<cairo_antialias_t> {
    static cairo_antialias_t read(lua_State* L, int i) { return check_antialias(L, i); }
    static cairo_antialias_t pass(cairo_antialias_t h) { return h; }
};

// An object argument is read again once the result object is made, which
// may run a finaliser that releases it. (The other arguments allocate
// nothing as they are read, or raise.)
template <class T>
struct Arg<T*, std::enable_if_t<IsKind<T>::value>> : InArg<T*> {
    static T* read(lua_State* L, int i) { return check_object<T>(L, i); }
    static void check_again(lua_State* L, int i, T*& h) { h = check_object<T>(L, i); }
    static T* pass(T* h) { return h; }
};

template <class T>
struct Arg<const T*, std::enable_if_t<IsKind<T>::value>> : InArg<T*> {
    static T* read(lua_State* L, int i) { return check_object<T>(L, i); }
    static void check_again(lua_State* L, int i, T*& h) { h = check_object<T>(L, i); }
    static const T* pass(T* h) { return h; }
};

template <>
struct Arg<const cairo_matrix_t*> : InArg<cairo_matrix_t> {
    static cairo_matrix_t read(lua_State* L, int i) {
        cairo_matrix_t m;
        read_matrix(L, i, &m);
        return m;
    }
    static const cairo_matrix_t* pass(cairo_matrix_t& h) { return &h; }
};

template <>
struct Arg<double*> : OutArg<double> {
    static void push(lua_State* L, double h) { lua_pushnumber(L, h); }
};

template <>
struct Arg<cairo_matrix_t*> : OutArg<cairo_matrix_t> {
    static void push(lua_State* L, const cairo_matrix_t& h) { push_matrix(L, &h); }
};

template <>
struct Arg<cairo_font_extents_t*> : OutArg<cairo_font_extents_t> {
    static void push(lua_State* L, const cairo_font_extents_t& h) { push_font_extents(L, &h); }
};

template <>
struct Arg<cairo_text_extents_t*> : OutArg<cairo_text_extents_t> {
    static void push(lua_State* L, const cairo_text_extents_t& h) { push_text_extents(L, &h); }
};

template <class T>
int push_owned_arg(lua_State* L, const void* ptr) {
    push_owned(L, static_cast<T*>(const_cast<void*>(ptr)));
    return 1;
}

// An object that a getter hands out (cairo keeps it): a new reference,
// taken before the script object is made, whose allocation may run a
// finaliser that releases the object cairo keeps it in.
template <class T>
struct Arg<T**, std::enable_if_t<IsKind<T>::value>> : OutArg<T*> {
    static void push(lua_State* L, T* h) {
        T* held = KindOf<T>::reference(h);
        if (!push_protected(L, push_owned_arg<T>, held)) {
            KindOf<T>::destroy(held);
            lua_error(L);
        }
    }
};

template <class R, Result P>
int push_result(lua_State* L, R r) {
    if constexpr (IsEnum<R>::value) {
        return push_enum(L, EnumFor<R>::table(), r);
    } else if constexpr (std::is_same_v<R, const char*>) {
        lua_pushstring(L, r);
    } else if constexpr (P == Result::BOOLEAN) {
        static_assert(std::is_same_v<R, cairo_bool_t>);
        lua_pushboolean(L, r);
    } else {
        static_assert(std::is_arithmetic_v<R>);
        lua_pushnumber(L, static_cast<lua_Number>(r));
    }
    return 1;
}

template <class A>
int push_out(lua_State* L, typename Arg<A>::Holder& h) {
    if constexpr (Arg<A>::OUT) {
        Arg<A>::push(L, h);
        return 1;
    } else {
        return 0;
    }
}

template <class F>
struct Binder;

template <class R, class... A>
struct Binder<R (*)(A...)> {
    static constexpr std::size_t ARITY = sizeof...(A);

    // The stack index of each IN parameter, counted from 1.
    static constexpr std::array<int, ARITY> positions() {
        std::array<int, ARITY> p{};
        int next = 1;
        std::size_t i = 0;
        ((p[i++] = Arg<A>::IN ? next++ : 0), ...);
        (void)next;
        (void)i;
        return p;
    }

    template <auto F, Result P, const char* MISMATCH, std::size_t... I>
    static int call(lua_State* L, std::index_sequence<I...>) {
        constexpr std::array<int, ARITY> pos = positions();
        (void)pos;
        // A braced list reads the arguments strictly left to right.
        std::tuple<typename Arg<A>::Holder...> h{Arg<A>::read(L, pos[I])...};
        int n = 0;
        if constexpr (std::is_void_v<R>) {
            F(Arg<A>::pass(std::get<I>(h))...);
        } else if constexpr (std::is_same_v<R, cairo_status_t>) {
            static_assert(MISMATCH != nullptr);
            if (F(Arg<A>::pass(std::get<I>(h))...) == CAIRO_STATUS_PATTERN_TYPE_MISMATCH)
                return luaL_error(L, "%s", MISMATCH);
        } else if constexpr (std::is_pointer_v<R> && IsKind<std::remove_pointer_t<R>>::value) {
            using T = std::remove_pointer_t<R>;
            ObjectBox<T>* box = new_object<T>(L);
            (Arg<A>::check_again(L, pos[I], std::get<I>(h)), ...);
            T* object = F(Arg<A>::pass(std::get<I>(h))...);
            if constexpr (P == Result::BORROWED)
                object = KindOf<T>::reference(object);
            box->ptr = object;
            adopt(L, object);
            n = 1;
        } else {
            n = push_result<R, P>(L, F(Arg<A>::pass(std::get<I>(h))...));
        }
        ((n += push_out<A>(L, std::get<I>(h))), ...);
        return n;
    }
};

template <auto F, Result P = Result::VALUE>
int bind(lua_State* L) {
    using B = Binder<decltype(F)>;
    return B::template call<F, P, nullptr>(L, std::make_index_sequence<B::ARITY>{});
}

// A pattern getter that returns a status: cairo's type mismatch raises the
// given message, anything else pushes the out-parameters.
template <auto F, const char* MISMATCH>
int bind_pattern_getter(lua_State* L) {
    using B = Binder<decltype(F)>;
    return B::template call<F, Result::VALUE, MISMATCH>(L, std::make_index_sequence<B::ARITY>{});
}

}  // namespace talvik
