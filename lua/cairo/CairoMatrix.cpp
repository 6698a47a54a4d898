// Matrices are plain tables of six numbers; their methods change the
// table in place.
#include "lua/cairo/CairoBinder.h"
#include "lua/cairo/CairoModule.h"

namespace talvik {

namespace {

// Works on a local copy, so a matrix without an inverse raises and leaves the table as it was: xx,
// yx, xy, yy of 1, 2, 2, 4 have the determinant 1 * 4 - 2 * 2 = 0.
int invert(lua_State* L) {
    cairo_matrix_t m;
    read_matrix(L, 1, &m);
    if (cairo_matrix_invert(&m) == CAIRO_STATUS_INVALID_MATRIX)
        return luaL_error(L, "matrix has no inverse");
    store_matrix(L, 1, &m);
    return 0;
}

// The result applies this matrix first, then b.
int multiply(lua_State* L) {
    cairo_matrix_t a, b, result;
    read_matrix(L, 1, &a);
    read_matrix(L, 2, &b);
    cairo_matrix_multiply(&result, &a, &b);
    // With a moving x by 10 and b doubling it, an x of 1 becomes (1 + 10) * 2 = 22.
    store_matrix(L, 1, &result);
    return 0;
}

int rotate(lua_State* L) {
    cairo_matrix_t m;
    read_matrix(L, 1, &m);
    // The angle is in radians.
    cairo_matrix_rotate(&m, luaL_checknumber(L, 2));
    store_matrix(L, 1, &m);
    return 0;
}

// cairo applies the new step before what the matrix already does: translating a matrix that scales
// by 2 by 10 gives an offset of 20, not 10.
template <void (*OP)(cairo_matrix_t*, double, double)>
int change(lua_State* L) {
    cairo_matrix_t m;
    read_matrix(L, 1, &m);
    double x = luaL_checknumber(L, 2);
    double y = luaL_checknumber(L, 3);
    OP(&m, x, y);
    store_matrix(L, 1, &m);
    return 0;
}

// Here the numbers are read before the matrix.
template <void (*TRANSFORM)(const cairo_matrix_t*, double*, double*)>
int transform(lua_State* L) {
    double x = luaL_checknumber(L, 2);
    double y = luaL_checknumber(L, 3);
    cairo_matrix_t m;
    read_matrix(L, 1, &m);
    // Overwrites x and y; the table is left alone. A matrix that only moves x by 10 turns the
    // point 1, 0 into 11, 0 but keeps the distance 1, 0.
    TRANSFORM(&m, &x, &y);
    lua_pushnumber(L, x);
    lua_pushnumber(L, y);
    return 2;
}

const luaL_Reg MATRIX_METHODS[] = {
    {"invert", invert},
    {"multiply", multiply},
    {"rotate", rotate},
    {"scale", change<cairo_matrix_scale>},
    {"translate", change<cairo_matrix_translate>},
    {"transform_point", transform<cairo_matrix_transform_point>},
    {"transform_distance", transform<cairo_matrix_transform_distance>},
    {nullptr, nullptr},
};

}  // namespace

const ObjectKind MATRIX_KIND = {MATRIX_KEY, "cairo matrix object", nullptr, MATRIX_METHODS};

int matrix_create(lua_State* L) {
    cairo_matrix_t m;
    cairo_matrix_init_identity(&m);
    push_matrix(L, &m);
    return 1;
}

}  // namespace talvik
