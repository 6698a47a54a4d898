-- A decorative user font for titles: every glyph is a 5 x 7 grid of round
-- lamps, the lit ones solid and the others faint, like a station board.
-- Returns the font face, made with Cairo.user_font_face_create.

local ROWS = 7
local STEP = 1 / 8          -- one lamp pitch, in em
local RADIUS = 0.056
local ADVANCE = 7 * STEP    -- five lamps and a gap of two

-- Each glyph is seven rows of five characters: '#' lit, '.' dark.
local GLYPHS = {
    A = {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},
    B = {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."},
    C = {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."},
    D = {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."},
    E = {"#####", "#....", "#....", "####.", "#....", "#....", "#####"},
    F = {"#####", "#....", "#....", "####.", "#....", "#....", "#...."},
    G = {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"},
    H = {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},
    I = {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."},
    J = {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."},
    K = {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"},
    L = {"#....", "#....", "#....", "#....", "#....", "#....", "#####"},
    M = {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"},
    N = {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"},
    O = {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},
    P = {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."},
    Q = {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"},
    R = {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"},
    S = {".####", "#....", "#....", ".###.", "....#", "....#", "####."},
    T = {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."},
    U = {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},
    V = {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."},
    W = {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."},
    X = {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"},
    Y = {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."},
    Z = {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"},
    ["0"] = {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."},
    ["1"] = {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."},
    ["2"] = {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"},
    ["3"] = {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."},
    ["4"] = {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
    ["5"] = {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."},
    ["6"] = {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."},
    ["7"] = {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."},
    ["8"] = {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."},
    ["9"] = {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."},
    ["!"] = {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."},
    ["-"] = {".....", ".....", ".....", ".###.", ".....", ".....", "....."},
    [":"] = {".....", "..#..", "..#..", ".....", "..#..", "..#..", "....."},
    [" "] = {},  -- a gap: no lamps at all
}

-- Glyph indexes are the code points; letters are drawn in capitals and
-- anything unknown as a blank cell (glyph 32).
local function unicode_to_glyph(_, code)
    if code >= 97 and code <= 122 then code = code - 32 end
    if code < 128 and GLYPHS[string.char(code)] then return code end
    return 32
end

local function lamps(cr, rows, lit)
    for r = 1, ROWS do
        local row = rows[r]
        for c = 1, 5 do
            if (row:sub(c, c) == "#") == lit then
                cr:new_sub_path()
                cr:arc((c - 0.5) * STEP, -(ROWS - r + 0.5) * STEP, RADIUS, 0, 2 * math.pi)
            end
        end
    end
end

return Cairo.user_font_face_create{
    init = function(_, _, extents)
        extents.ascent = ROWS * STEP
        extents.descent = 0.1
        extents.height = ROWS * STEP + 0.25
        extents.max_x_advance = ADVANCE
        extents.max_y_advance = 0
    end,
    render_glyph = function(_, glyph, cr, extents)
        local rows = GLYPHS[string.char(glyph)]
        if rows and glyph ~= 32 then
            -- The glyph is a mask: its alpha decides how strongly the
            -- caller's source shows, so the dark lamps are faint, not black.
            cr:set_source_rgba(0, 0, 0, 0.07)
            lamps(cr, rows, false)
            cr:fill()
            cr:set_source_rgba(0, 0, 0, 1)
            lamps(cr, rows, true)
            cr:fill()
        end
        extents.x_bearing = 0
        extents.y_bearing = -ROWS * STEP
        extents.width = 5 * STEP
        extents.height = ROWS * STEP
        extents.x_advance = ADVANCE
        extents.y_advance = 0
    end,
    unicode_to_glyph = unicode_to_glyph,
}
