// The drawing context kind: nearly every method is one cairo call.
#include "lua/cairo/CairoBinder.h"
#include "lua/cairo/CairoModule.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace talvik {

namespace {

// cairo 1.16 aborts the process on a NaN or infinite arc angle and hangs on
// an infinite radius: such a number is a script's error.
double check_finite(lua_State* L, int arg) {
    // Numeric strings are accepted and converted here; anything else raises, so the test below
    // sees only real numbers.
    double v = luaL_checknumber(L, arg);
    // isfinite turns away NaN and both infinities with one test.
    if (!std::isfinite(v))
        luaL_argerror(L, arg, "number must be finite");
    return v;
}

// cairo's coordinates are 24.8 fixed point: a device coordinate at or
// beyond 2^23 cannot be drawn, and cairo spends minutes splitting an arc of
// a radius like 1e100 into segments.
constexpr double DEVICE_LIMIT = 8388608.0;

// The center and radius arrive in user units, so both go through the context's current matrix
// before they are compared with the limit. With a scale of 1000, a radius of 10000 becomes
// 10000000 device units and is refused, although the same radius passes without the scale. The
// argument numbers 2 and 4 in the errors are the places of xc and radius in the arc methods.
void check_arc_range(lua_State* L, cairo_t* cr, double xc, double yc, double radius) {
    double x = xc, y = yc;
    cairo_user_to_device(cr, &x, &y);
    // The comparison is written as a negated "less than" because a NaN, which overflowing matrix
    // arithmetic can give, compares false and so is refused too.
    if (!(std::fabs(x) < DEVICE_LIMIT && std::fabs(y) < DEVICE_LIMIT))
        luaL_argerror(L, 2, "arc center beyond cairo's range of 2^23 device units");
    // The radius is measured as two vectors, one along each user axis, because the matrix may
    // scale the axes differently. The distance conversion leaves out the translation, which the
    // center already contains.
    double rx = radius, ry = 0, ux = 0, uy = radius;
    cairo_user_to_device_distance(cr, &rx, &ry);
    cairo_user_to_device_distance(cr, &ux, &uy);
    // The longer of the two converted vectors counts: a radius of 10 under a scale of 3 by 5 gives
    // lengths 30 and 50, so the reach is 50.
    double reach = std::fmax(std::hypot(rx, ry), std::hypot(ux, uy));
    // A center within range is not enough: at 8000000 with a reach of 500000 the arc would extend
    // to 8500000, past 8388608.
    if (!(std::fabs(x) + reach < DEVICE_LIMIT && std::fabs(y) + reach < DEVICE_LIMIT))
        luaL_argerror(L, 4, "arc radius reaches beyond cairo's range of 2^23 device units");
}

// A sweep beyond two turns draws what it draws less any multiple of two
// turns: the end point stays, and so does the parity of the turns that an
// even-odd fill sees. cairo would otherwise stroke every turn (a sweep of
// 1e5 radians takes most of a minute).
void reduce_sweep(double& angle1, double& angle2, double direction) {
    // Multiplying by direction, 1 or -1, makes the sweep positive when the angles run the way the
    // arc is drawn, so one comparison serves both kinds of arc. A sweep of up to two turns, or one
    // that runs the other way, is left for cairo to handle.
    constexpr double TURN = 2 * M_PI;
    double sweep = (angle2 - angle1) * direction;
    if (!(sweep > 2 * TURN))
        return;
    // The sweep has to be computed before this line, which changes angle1. Dropping whole turns
    // leaves the start point where it was and keeps the number small.
    angle1 = std::fmod(angle1, TURN);
    // The new sweep is at least one turn and less than three. A sweep of 6.5 turns gives 1 +
    // fmod(5.5, 2) = 2.5 turns, which is four turns less, and one of 7 turns gives 1.
    angle2 = angle1 + direction * (TURN + std::fmod(sweep - TURN, 2 * TURN));
}

// ARC and DIRECTION have to agree: 1 goes with cairo_arc, whose angles increase, and -1 with
// cairo_arc_negative. A wrong pairing would make reduce_sweep miss the long sweeps.
template <void (*ARC)(cairo_t*, double, double, double, double, double), int DIRECTION>
int arc(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    double xc = check_finite(L, 2);
    double yc = check_finite(L, 3);
    double radius = check_finite(L, 4);
    double angle1 = check_finite(L, 5);
    double angle2 = check_finite(L, 6);
    // This comes after all five numbers are known to be finite, and before the path is touched, so
    // a refused arc leaves the path as it was.
    check_arc_range(L, cr, xc, yc, radius);
    reduce_sweep(angle1, angle2, DIRECTION);
    ARC(cr, xc, yc, radius, angle1, angle2);
    return 0;
}

// cairo crashes on a NaN tolerance.
int set_tolerance(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    double tolerance = luaL_checknumber(L, 2);
    // "Greater than 0" is false for NaN, zero and negative numbers; infinity passes that half and
    // is stopped by isfinite.
    if (!(tolerance > 0 && std::isfinite(tolerance)))
        luaL_argerror(L, 2, "tolerance must be a positive finite number");
    cairo_set_tolerance(cr, tolerance);
    return 0;
}

// Zero is a valid width. The negated comparison refuses NaN along with negative numbers.
int set_line_width(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    double width = luaL_checknumber(L, 2);
    if (!(width >= 0))
        luaL_argerror(L, 2, "line width cannot be negative");
    cairo_set_line_width(cr, width);
    return 0;
}

// Without a current point the script gets no values at all. cairo itself would report 0, 0, which
// could not be told from a real point at the origin.
int get_current_point(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    if (!cairo_has_current_point(cr))
        return 0;
    double x, y;
    cairo_get_current_point(cr, &x, &y);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

// user_to_device and its kin convert the point in place.
template <void (*CONVERT)(cairo_t*, double*, double*)>
int convert_point(lua_State* L) {
    // The same body serves points and distances; only the cairo function passed as CONVERT decides
    // whether the translation takes part.
    cairo_t* cr = check_context(L, 1);
    double x = luaL_checknumber(L, 2);
    double y = luaL_checknumber(L, 3);
    CONVERT(cr, &x, &y);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

// A method whose other arguments may run script code (a metamethod, or a
// finaliser of the allocation that turns a number into text) checks its
// context first and takes it last, where it raises if it went meanwhile.

template <void (*TEXT)(cairo_t*, const char*)>
int text_method(lua_State* L) {
    check_context(L, 1);
    // The pointer belongs to the Lua string in argument 2 and stays valid while that argument is
    // on the stack, so the text needs no copy. A number is turned into a string in that same slot.
    const char* text = luaL_checkstring(L, 2);
    cairo_t* cr = check_context(L, 1);
    // The drawing runs inside call_text; a false result means that the call was not made good, and
    // raise_font_busy then ends the method.
    return call_text(cr, [&] { TEXT(cr, text); }) ? 0 : raise_font_busy(L);
}

// The extents are a local that the call fills in; they are pushed only after call_text reports
// success, so unset values never reach the script.
int text_extents(lua_State* L) {
    check_context(L, 1);
    const char* text = luaL_checkstring(L, 2);
    cairo_t* cr = check_context(L, 1);
    cairo_text_extents_t extents;
    if (!call_text(cr, [&] { cairo_text_extents(cr, text, &extents); }))
        return raise_font_busy(L);
    push_text_extents(L, &extents);
    return 1;
}

// The glyph array belongs to this function from read_glyphs on. The outcome is therefore kept in a
// variable and the array freed before any error is raised, since a Lua error leaves the function
// at once and would leak it.
template <void (*DRAW)(cairo_t*, const cairo_glyph_t*, int)>
int with_glyphs(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    int n;
    cairo_glyph_t* glyphs = read_glyphs(L, 2, &n);
    bool drawn = call_text(cr, [&] { DRAW(cr, glyphs, n); });
    cairo_glyph_free(glyphs);
    return drawn ? 0 : raise_font_busy(L);
}

int glyph_extents(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    int n;
    cairo_glyph_t* glyphs = read_glyphs(L, 2, &n);
    cairo_text_extents_t extents;
    bool measured = call_text(cr, [&] { cairo_glyph_extents(cr, glyphs, n, &extents); });
    // The array is freed ahead of both ways out: the busy error, and the push of the result, which
    // allocates and may itself raise.
    cairo_glyph_free(glyphs);
    if (!measured)
        return raise_font_busy(L);
    push_text_extents(L, &extents);
    return 1;
}

// The work is done in three stages: check every argument, copy the two arrays and draw, then free
// and report. The checks may raise, so they all come while no array is held.
int show_text_glyphs(lua_State* L) {
    check_context(L, 1);
    size_t len;
    const char* text = luaL_checklstring(L, 2, &len);
    int num_glyphs = check_glyphs(L, 3);
    cairo_text_cluster_flags_t flags;
    int num_clusters = check_text_clusters(L, 4, &flags);
    // The context is taken again only now, since reading the text and the two tables may have run
    // script code.
    cairo_t* cr = check_context(L, 1);
    cairo_glyph_t* glyphs = copy_glyphs(L, 3, num_glyphs);
    cairo_text_cluster_t* clusters = copy_text_clusters(L, 4, num_clusters);
    // A null array counts as a failed copy only if its count is above zero; an empty list may well
    // come back as null.
    bool complete = (glyphs || num_glyphs == 0) && (clusters || num_clusters == 0);
    // It starts as true so that a failed copy, which skips the drawing, is reported as lack of
    // memory and not as a busy font.
    bool drawn = true;
    if (complete) {
        // cairo takes the length as an int, where -1 would mean zero-terminated text, so a longer
        // string is capped at INT_MAX instead of being cast to a possibly negative number.
        int text_len = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
        drawn = call_text(
            cr, [&] { cairo_show_text_glyphs(cr, text, text_len, glyphs, num_glyphs, clusters, num_clusters, flags); });
    }
    // Both arrays are released on every path before the errors below; the free functions accept
    // null, so a half-finished copy needs no case of its own.
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
    if (!drawn)
        return raise_font_busy(L);
    if (!complete)
        return luaL_error(L, "not enough memory");
    return 0;
}

// Both may make the scaled font, which runs a user font's init callback.
int font_extents(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    cairo_font_extents_t extents;
    // The figures land in a local, and the Lua result is built only after the pinned call has
    // ended.
    call_pinned(cr, [&] { cairo_font_extents(cr, &extents); });
    push_font_extents(L, &extents);
    return 1;
}

int get_scaled_font(lua_State* L) {
    check_context(L, 1);
    // The box is made before the reference is taken: if making it raises, no reference is lost. As
    // the allocation may run a finaliser, the context is checked again afterwards.
    ObjectBox<cairo_scaled_font_t>* box = new_object<cairo_scaled_font_t>(L);
    cairo_t* cr = check_context(L, 1);
    // cairo_get_scaled_font returns a font that the context owns, so the box needs a reference of
    // its own to release later.
    call_pinned(cr, [&] { box->ptr = cairo_scaled_font_reference(cairo_get_scaled_font(cr)); });
    adopt(L, box->ptr);
    return 1;
}

// set_source and mask take a pattern, or a surface with an optional origin.
template <void (*WITH_PATTERN)(cairo_t*, cairo_pattern_t*),
          void (*WITH_SURFACE)(cairo_t*, cairo_surface_t*, double, double)>
int pattern_or_surface(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    // Padding the stack to four makes a missing origin nil, which luaL_optnumber reads as 0, and
    // drops surplus arguments.
    lua_settop(L, 4);
    // A pattern is tried first and ignores any origin given; only a surface uses arguments 3 and
    // 4.
    if (cairo_pattern_t* pattern = test_object<cairo_pattern_t>(L, 2)) {
        WITH_PATTERN(cr, pattern);
    } else if (cairo_surface_t* surface = test_object<cairo_surface_t>(L, 2)) {
        double x = luaL_optnumber(L, 3, 0);
        double y = luaL_optnumber(L, 4, 0);
        WITH_SURFACE(cr, surface, x, y);
    } else {
        return luaL_argerror(
            L, 2, lua_pushfstring(L, "%s expected, got %s", "Cairo pattern or surface object", luaL_typename(L, 2)));
    }
    return 0;
}

// One colour component from its unit field or, failing that, its byte field.
double color_component(lua_State* L, const char* field, const char* byte_field, double def) {
    // One value is popped whatever was found, so the stack is level for the next component. The
    // number is used only if a field was found: a byte of 51 gives 51 / 255 = 0.2, and a missing
    // field gives def.
    ColorField found = push_color_field(L, 2, field, byte_field);
    double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return found == ColorField::UNIT ? v : found == ColorField::BYTE ? v / 255 : def;
}

// The context's own source is cairo's, and the script object takes a
// reference; a context in error hands out a new pattern in error instead,
// which the script object takes over.
int get_source(lua_State* L) {
    cairo_t* cr = check_object<cairo_t>(L, 1);
    // The status decides who owns the pattern. The borrowed result below gets a reference added,
    // while the error path must add none, or the new pattern would never be freed.
    if (cairo_status(cr) == CAIRO_STATUS_SUCCESS)
        return bind<cairo_get_source, Result::BORROWED>(L);
    // The box exists before the pattern does, so the pattern has an owner from the start; the
    // context is looked up again because making the box may run a finaliser.
    ObjectBox<cairo_pattern_t>* box = new_object<cairo_pattern_t>(L);
    box->ptr = cairo_get_source(check_context(L, 1));
    return 1;
}

// A missing red, green or blue is -1, which cairo clamps to 0.
int set_source_color(lua_State* L) {
    // This first check only reports a wrong object early. The context that is used is fetched
    // after the four fields are read, as reading them may run script code.
    check_context(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    double r = color_component(L, "r", "r_byte", -1);
    double g = color_component(L, "g", "g_byte", -1);
    double b = color_component(L, "b", "b_byte", -1);
    double a = color_component(L, "a", "a_byte", 1);
    cairo_t* cr = check_context(L, 1);
    // Alpha defaults to 1, so a table without it gives an opaque color, and a byte alpha of 255
    // also divides to exactly 1. For example, {r_byte = 255} ends as opaque red.
    if (a == 1)
        cairo_set_source_rgb(cr, r, g, b);
    else
        cairo_set_source_rgba(cr, r, g, b, a);
    return 0;
}

// luaL_error does not return, so the buffer has to be freed first. The message is a format string
// whose %d, if it has one, takes i, the script's index counted from 1.
int dash_error(lua_State* L, double* dashes, const char* message, int i) {
    free(dashes);
    return luaL_error(L, message, i);
}

// An empty table leaves dashes null and n at 0, which turns dashing off. Bad values are caught
// here because cairo would put the whole context into an error state, which stays, instead of
// refusing the one call.
int set_dash(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    luaL_checktype(L, 2, LUA_TTABLE);
    double offset = luaL_checknumber(L, 3);
    // The length and the elements are read raw, so no metamethod runs and the context taken above
    // stays usable throughout.
    size_t len = lua_rawlen(L, 2);
    if (len > static_cast<size_t>(INT_MAX))
        return luaL_argerror(L, 2, "too many dash values");
    int n = static_cast<int>(len);
    double* dashes = nullptr;
    if (n > 0) {
        dashes = static_cast<double*>(malloc(sizeof(double) * len));
        if (!dashes)
            return luaL_error(L, "not enough memory");
        double sum = 0;
        for (int i = 0; i < n; i++) {
            lua_rawgeti(L, 2, i + 1);
            // The type is tested apart from the conversion, since lua_tonumber gives 0 for a value
            // that is no number, and 0 is a legal dash length.
            bool is_number = lua_isnumber(L, -1);
            dashes[i] = lua_tonumber(L, -1);
            lua_pop(L, 1);
            if (!is_number)
                return dash_error(L, dashes, "bad dash pattern, dash value %d isn't a number", i + 1);
            if (dashes[i] < 0)
                return dash_error(L, dashes, "bad dash pattern, dash value %d is negative", i + 1);
            sum += dashes[i];
        }
        // A single zero is allowed: {0, 4} sums to 4 and passes, while {0, 0} is refused.
        if (sum == 0)
            return dash_error(L, dashes, "bad dash pattern, all values are zero", 0);
    }
    cairo_set_dash(cr, dashes, n, offset);
    // cairo has copied the values by now, so the buffer can go.
    free(dashes);
    return 0;
}

int get_dash(lua_State* L) {
    // A userdata buffer: the table pushes below may raise, and it is
    // collected. Making it may run a finaliser that releases the context or
    // gives it a longer dash, so the count is read again.
    cairo_t* cr;
    double* dashes;
    int n;
    while (true) {
        int room = cairo_get_dash_count(check_context(L, 1));
        // At least one element is requested, even for a context without dashes.
        dashes = static_cast<double*>(lua_newuserdata(L, sizeof(double) * (room > 0 ? room : 1)));
        cr = check_context(L, 1);
        n = cairo_get_dash_count(cr);
        // A shorter dash still fits and ends the loop. If room was 2 and the dash now has 4
        // values, the buffer is popped, so that the stack does not grow, and the next round asks
        // for 4.
        if (n <= room)
            break;
        lua_pop(L, 1);
    }
    double offset;
    // Nothing may allocate between the second count and this copy, or the dash could outgrow the
    // buffer again.
    cairo_get_dash(cr, dashes, &offset);
    lua_createtable(L, n, 0);
    for (int i = 0; i < n; i++) {
        lua_pushnumber(L, dashes[i]);
        lua_rawseti(L, -2, i + 1);
    }
    // The table and then the offset are returned, in the order in which set_dash takes them.
    lua_pushnumber(L, offset);
    return 2;
}

// The content is optional; "color-alpha" matches what cairo_push_group uses by itself.
int push_group(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    cairo_push_group_with_content(cr, check_enum<cairo_content_t>(L, 2, "color-alpha"));
    return 0;
}

// The family is required, while slant and weight default to "normal". They are read before the
// family, so a bad slant or weight is the first to be reported.
int select_font_face(lua_State* L) {
    check_context(L, 1);
    cairo_font_slant_t slant = check_enum<cairo_font_slant_t>(L, 3, "normal");
    cairo_font_weight_t weight = check_enum<cairo_font_weight_t>(L, 4, "normal");
    const char* family = luaL_checkstring(L, 2);
    cairo_t* cr = check_context(L, 1);
    cairo_select_font_face(cr, family, slant, weight);
    return 0;
}

// Without a face, cairo goes back to the default one.
int set_font_face(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    cairo_font_face_t* face = lua_isnoneornil(L, 2) ? nullptr : check_object<cairo_font_face_t>(L, 2);
    cairo_set_font_face(cr, face);
    // This gets the same face that cairo was given, null included when the face is reset.
    anchor_user_font_in_context(L, 1, face);
    return 0;
}

// In cairo a scaled font also replaces the context's font face, so the face behind it is anchored
// just as set_font_face does with its own.
int set_scaled_font(lua_State* L) {
    cairo_t* cr = check_context(L, 1);
    cairo_scaled_font_t* font = check_object<cairo_scaled_font_t>(L, 2);
    cairo_set_scaled_font(cr, font);
    anchor_user_font_in_context(L, 1, cairo_scaled_font_get_font_face(font));
    return 0;
}

// Calls that need no extra care go straight through bind; the others have a function above that
// checks values, guards a font call or manages ownership. cairo_bool_t is a plain int, so
// yes-or-no results have to be marked BOOLEAN. BORROWED marks getters whose object cairo still
// owns; pop_group lacks it because its pattern is handed to the caller. The null pair ends the
// list.
const luaL_Reg CONTEXT_METHODS[] = {
    {"save", bind<cairo_save>},
    {"restore", bind<cairo_restore>},
    {"new_path", bind<cairo_new_path>},
    {"new_sub_path", bind<cairo_new_sub_path>},
    {"close_path", bind<cairo_close_path>},
    {"move_to", bind<cairo_move_to>},
    {"line_to", bind<cairo_line_to>},
    {"rel_move_to", bind<cairo_rel_move_to>},
    {"rel_line_to", bind<cairo_rel_line_to>},
    {"curve_to", bind<cairo_curve_to>},
    {"rel_curve_to", bind<cairo_rel_curve_to>},
    {"arc", arc<cairo_arc, 1>},
    {"arc_negative", arc<cairo_arc_negative, -1>},
    {"rectangle", bind<cairo_rectangle>},
    {"text_path", text_method<cairo_text_path>},
    {"glyph_path", with_glyphs<cairo_glyph_path>},
    {"append_path", bind<cairo_append_path>},
    {"copy_path", bind<cairo_copy_path>},
    {"copy_path_flat", bind<cairo_copy_path_flat>},
    {"has_current_point", bind<cairo_has_current_point, Result::BOOLEAN>},
    {"get_current_point", get_current_point},
    {"path_extents", bind<cairo_path_extents>},
    {"fill_extents", bind<cairo_fill_extents>},
    {"stroke_extents", bind<cairo_stroke_extents>},
    {"clip_extents", bind<cairo_clip_extents>},
    {"in_fill", bind<cairo_in_fill, Result::BOOLEAN>},
    {"in_clip", bind<cairo_in_clip, Result::BOOLEAN>},
    {"in_stroke", bind<cairo_in_stroke, Result::BOOLEAN>},
    {"paint", bind<cairo_paint>},
    {"fill", bind<cairo_fill>},
    {"fill_preserve", bind<cairo_fill_preserve>},
    {"stroke", bind<cairo_stroke>},
    {"stroke_preserve", bind<cairo_stroke_preserve>},
    {"paint_with_alpha", bind<cairo_paint_with_alpha>},
    {"mask", pattern_or_surface<cairo_mask, cairo_mask_surface>},
    {"clip", bind<cairo_clip>},
    {"clip_preserve", bind<cairo_clip_preserve>},
    {"reset_clip", bind<cairo_reset_clip>},
    {"push_group", push_group},
    {"pop_group", bind<cairo_pop_group>},
    {"pop_group_to_source", bind<cairo_pop_group_to_source>},
    {"get_group_target", bind<cairo_get_group_target, Result::BORROWED>},
    {"get_target", bind<cairo_get_target, Result::BORROWED>},
    {"translate", bind<cairo_translate>},
    {"scale", bind<cairo_scale>},
    {"rotate", bind<cairo_rotate>},
    {"transform", bind<cairo_transform>},
    {"set_matrix", bind<cairo_set_matrix>},
    {"get_matrix", bind<cairo_get_matrix>},
    {"identity_matrix", bind<cairo_identity_matrix>},
    {"user_to_device", convert_point<cairo_user_to_device>},
    {"user_to_device_distance", convert_point<cairo_user_to_device_distance>},
    {"device_to_user", convert_point<cairo_device_to_user>},
    {"device_to_user_distance", convert_point<cairo_device_to_user_distance>},
    {"set_source", pattern_or_surface<cairo_set_source, cairo_set_source_surface>},
    {"set_source_rgb", bind<cairo_set_source_rgb>},
    {"set_source_rgba", bind<cairo_set_source_rgba>},
    {"set_source_color", set_source_color},
    {"get_source", get_source},
    {"set_line_width", set_line_width},
    {"set_line_cap", bind<cairo_set_line_cap>},
    {"set_line_join", bind<cairo_set_line_join>},
    {"get_line_cap", bind<cairo_get_line_cap>},
    {"get_line_join", bind<cairo_get_line_join>},
    {"set_miter_limit", bind<cairo_set_miter_limit>},
    {"set_tolerance", set_tolerance},
    {"get_line_width", bind<cairo_get_line_width>},
    {"get_miter_limit", bind<cairo_get_miter_limit>},
    {"get_tolerance", bind<cairo_get_tolerance>},
    {"set_dash", set_dash},
    {"get_dash", get_dash},
    {"set_fill_rule", bind<cairo_set_fill_rule>},
    {"set_operator", bind<cairo_set_operator>},
    {"get_fill_rule", bind<cairo_get_fill_rule>},
    {"get_operator", bind<cairo_get_operator>},
    {"set_antialias", bind<cairo_set_antialias>},
    {"get_antialias", bind<cairo_get_antialias>},
    {"select_font_face", select_font_face},
    {"set_font_size", bind<cairo_set_font_size>},
    {"set_font_matrix", bind<cairo_set_font_matrix>},
    {"get_font_matrix", bind<cairo_get_font_matrix>},
    {"set_font_options", bind<cairo_set_font_options>},
    {"get_font_options", get_font_options_of<cairo_t, cairo_get_font_options>},
    {"set_font_face", set_font_face},
    {"get_font_face", bind<cairo_get_font_face, Result::BORROWED>},
    {"set_scaled_font", set_scaled_font},
    {"get_scaled_font", get_scaled_font},
    {"font_extents", font_extents},
    {"show_text", text_method<cairo_show_text>},
    {"text_extents", text_extents},
    {"show_glyphs", with_glyphs<cairo_show_glyphs>},
    {"glyph_extents", glyph_extents},
    {"show_text_glyphs", show_text_glyphs},
    {"text_layout", context_text_layout},
    {"show_text_layout", context_show_text_layout},
    {"status", status_of<cairo_t, cairo_status>},
    {"__tostring", tostring_object<cairo_t>},
    {"__gc", gc_object<cairo_t>},
    {nullptr, nullptr},
};

}  // namespace

// The key comes from the same cairo_t type that the status, __tostring and __gc entries are
// instantiated with, so the object kind and its methods stay matched.
const ObjectKind CONTEXT_KIND = {KindOf<cairo_t>::KEY, "cairo context object", "cairo", CONTEXT_METHODS};

// cairo_create returns a reference that the caller owns, so the result is not marked as borrowed.
int context_create(lua_State* L) { return bind<cairo_create>(L); }

}  // namespace talvik
