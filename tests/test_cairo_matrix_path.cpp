// Matrix tables and path objects of the Cairo module.
#include "tests/test_cairo_support.h"

TEST_F(CairoTest, MatrixMethods) {
    struct Case {
        const char* code;
        const char* result;
    } cases[] = {
        {"local m = Cairo.matrix_create() return table.concat(m, ',')", "1,0,0,1,0,0"},
        {"local m = Cairo.matrix_create() m:translate(10, 20) return table.concat({m:transform_point(1, 1)}, ',')",
         "11,21"},
        {"local m = Cairo.matrix_create() m:translate(10, 20) return table.concat({m:transform_distance(1, 1)}, ',')",
         "1,1"},
        // The translation is applied first, then the scale.
        {"local a = Cairo.matrix_create() a:translate(10, 0) local b = Cairo.matrix_create() b:scale(2, 2) "
         "a:multiply(b) return table.concat({a:transform_point(1, 0)}, ',')",
         "22,0"},
        {"local m = Cairo.matrix_create() m:scale(2, 4) m:invert() return table.concat(m, ',')", "0.5,0,0,0.25,-0,-0"},
        {"local m = Cairo.matrix_create() m:rotate(math.pi / 2) local x, y = m:transform_point(1, 0) "
         "return string.format('%.3f,%.3f', x, y)",
         "0.000,1.000"},
        // Any table with six numbers is a matrix; methods work with a dot.
        {"local m = {1, 0, 0, 1, 0, 0} Cairo.matrix_create().translate(m, 3, 4) return table.concat(m, ',') .. "
         "tostring(getmetatable(m))",
         "1,0,0,1,3,4nil"},
        {"return getmetatable(Cairo.matrix_create())._NAME", "cairo matrix object"},
        {"return getmetatable(Cairo.matrix_create()).__gc", "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.code), c.result) << c.code;
}

TEST_F(CairoTest, MatrixChecks) {
    run("m = Cairo.matrix_create() z = {0, 0, 0, 0, 0, 0}");
    expect_errors(
        host,
        {
            {"Cairo.matrix_create().invert(z)", "test:1: matrix has no inverse"},
            {"m:multiply({1, 2})", "value 3 in matrix isn't a number"},
            {"m.scale(5, 1, 1)", "table expected, got number"},
            {"m.rotate({1, 0, 0, 1, 0, false}, 1)", "value 6 in matrix isn't a number"},
            // The matrix is read first here, the numbers first in the transforms.
            {"m.translate({}, 'x', 1)", "value 1 in matrix isn't a number"},
            {"m.transform_point({}, 'x', 1)", "bad argument #2 to 'transform_point' (number expected, got string)"},
            {"m:transform_distance(1)", "bad argument #2 to 'transform_distance' (number expected, got no value)"},
        });
    // A failed inversion leaves the table unchanged.
    EXPECT_EQ(eval("return table.concat(z, ',')"), "0,0,0,0,0,0");
}

TEST_F(CairoTest, PathCopyAndIteration) {
    run(R"(
        s, cr = canvas()
        cr:move_to(0, 0) cr:line_to(10, 0)
        path = cr:copy_path()
        out = {}
        for pos, kind, points in path:each() do
            out[#out + 1] = pos .. ' ' .. kind .. ' ' .. (points and table.concat(points, ',') or 'nil')
        end
        cr:curve_to(1, 2, 3, 4, 5, 6) cr:close_path()
        full = cr:copy_path()
        kinds = {}
        for pos, kind, points in full:each() do
            kinds[#kinds + 1] = pos .. kind .. (points and #points or 'nil')
        end
    )");
    EXPECT_EQ(eval("return table.concat(out, '; ')"), "0 move-to 0,0; 2 line-to 10,0");
    // close-path is followed by cairo's own move-to back to the start.
    EXPECT_EQ(eval("return table.concat(kinds, ' ')"), "0move-to2 2line-to2 4curve-to6 8close-pathnil 9move-to2");
    EXPECT_EQ(eval("return getmetatable(path)._NAME"), "cairo path object");
    // A path copied from one context is appended to another.
    run("s2, cr2 = canvas() cr2:append_path(path) cr2:set_line_width(4) cr2:stroke() s2:flush()");
    EXPECT_EQ(eval("return px(s2, 5, 1)"), "ff000000");
    // The flat copy turns curves into lines.
    run("cr:new_path() cr:move_to(0, 0) cr:curve_to(0, 10, 10, 10, 10, 0) flat = cr:copy_path_flat()");
    EXPECT_EQ(eval("local n = 0 for _, kind in flat:each() do assert(kind ~= 'curve-to') n = n + 1 end return n > 2"),
              "true");
}

// Only a position where an element starts can be read: any other would
// take points for a header and run past the data.
TEST_F(CairoTest, PathIteratorRefusesOtherPositions) {
    run(R"(
        s, cr = canvas()
        cr:move_to(0, 0) cr:line_to(10, 0) cr:curve_to(1e300, 1e300, 3, 4, 5, 6)
        path = cr:copy_path()
        iter, p = path:each()
    )");
    expect_errors(host, {
                            {"iter(p, 99)", "bad argument #2 to 'iter' (path index out of range)"},
                            {"iter(p, -1)", "path index out of range"},
                            {"iter(p, 1)", "path index out of range"},
                            {"iter(p, 5)", "path index out of range"},
                            {"iter(p, 7)", "path index out of range"},
                            {"iter(5)", "ee02b00c-5753-4b6d-900d-31fadfba569f expected, got number"},
                        });
    // Element starts are accepted in any order and by another iterator.
    EXPECT_EQ(eval("return select(2, iter(p, 2))"), "curve-to");
    EXPECT_EQ(eval("return select(2, iter(p, 0))"), "line-to");
    EXPECT_EQ(eval("return select('#', iter(p, 4))"), "0");
    EXPECT_EQ(eval("local other = cr:copy_path() return select(2, iter(other, 2))"), "curve-to");
    EXPECT_EQ(eval("return select(2, select(1, path:each())(path, nil))"), "move-to");
}

TEST_F(CairoTest, EmptyPathIteratesNothing) {
    run("s, cr = canvas() empty = cr:copy_path() n = 0 for _ in empty:each() do n = n + 1 end");
    EXPECT_EQ(eval("return n"), "0");
}
