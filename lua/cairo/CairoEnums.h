// Enumerations travel as strings: a name list for luaL_checkoption and the
// cairo value at the same position.
#pragma once

#include <cairo.h>
#include <lua.hpp>

#include <type_traits>

namespace talvik {

struct EnumTable {
    const char* const* names;  // null-terminated
    const int* values;
};

extern const EnumTable FORMAT_ENUM, ANTIALIAS_ENUM, SUBPIXEL_ORDER_ENUM, HINT_STYLE_ENUM, HINT_METRICS_ENUM,
    LINE_CAP_ENUM, LINE_JOIN_ENUM, FILL_RULE_ENUM, OPERATOR_ENUM, CONTENT_ENUM, EXTEND_ENUM, FILTER_ENUM,
    FONT_SLANT_ENUM, FONT_WEIGHT_ENUM, FONT_TYPE_ENUM, SURFACE_TYPE_ENUM;

// The value named by argument arg (def when it is absent and def is not
// null), or the standard invalid-option error.
int check_enum(lua_State* L, int arg, const EnumTable& table, const char* def);
// Pushes the name of value; a value the table lacks pushes nothing.
// Returns the number of values pushed.
int push_enum(lua_State* L, const EnumTable& table, int value);

// The table of each cairo enumeration type, for the generic method binder.
template <class E>
struct EnumFor {};
template <>
struct EnumFor<cairo_format_t> {
    static const EnumTable& table() { return FORMAT_ENUM; }
};
template <>
struct EnumFor<cairo_antialias_t> {
    static const EnumTable& table() { return ANTIALIAS_ENUM; }
};
template <>
struct EnumFor<cairo_subpixel_order_t> {
    static const EnumTable& table() { return SUBPIXEL_ORDER_ENUM; }
};
template <>
struct EnumFor<cairo_hint_style_t> {
    static const EnumTable& table() { return HINT_STYLE_ENUM; }
};
template <>
struct EnumFor<cairo_hint_metrics_t> {
    static const EnumTable& table() { return HINT_METRICS_ENUM; }
};
template <>
struct EnumFor<cairo_line_cap_t> {
    static const EnumTable& table() { return LINE_CAP_ENUM; }
};
template <>
struct EnumFor<cairo_line_join_t> {
    static const EnumTable& table() { return LINE_JOIN_ENUM; }
};
template <>
struct EnumFor<cairo_fill_rule_t> {
    static const EnumTable& table() { return FILL_RULE_ENUM; }
};
template <>
struct EnumFor<cairo_operator_t> {
    static const EnumTable& table() { return OPERATOR_ENUM; }
};
template <>
struct EnumFor<cairo_content_t> {
    static const EnumTable& table() { return CONTENT_ENUM; }
};
template <>
struct EnumFor<cairo_extend_t> {
    static const EnumTable& table() { return EXTEND_ENUM; }
};
template <>
struct EnumFor<cairo_filter_t> {
    static const EnumTable& table() { return FILTER_ENUM; }
};
template <>
struct EnumFor<cairo_font_slant_t> {
    static const EnumTable& table() { return FONT_SLANT_ENUM; }
};
template <>
struct EnumFor<cairo_font_weight_t> {
    static const EnumTable& table() { return FONT_WEIGHT_ENUM; }
};
template <>
struct EnumFor<cairo_font_type_t> {
    static const EnumTable& table() { return FONT_TYPE_ENUM; }
};
template <>
struct EnumFor<cairo_surface_type_t> {
    static const EnumTable& table() { return SURFACE_TYPE_ENUM; }
};

template <class E, class = void>
struct IsEnum : std::false_type {};
template <class E>
struct IsEnum<E, decltype((void)EnumFor<E>::table)> : std::true_type {};

template <class E>
E check_enum(lua_State* L, int arg, const char* def = nullptr) {
    return static_cast<E>(check_enum(L, arg, EnumFor<E>::table(), def));
}

// Antialias settings also take a boolean: true is "default", false "none".
cairo_antialias_t check_antialias(lua_State* L, int arg);

}  // namespace talvik
