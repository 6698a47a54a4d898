-- Task 1, Lights out. The board is an SVG file whose 25 lamps are uses of
-- one template; the script finds them by id (cell-ROW-COLUMN), hit-tests
-- them under the pointer and recolours them through their shape refs.
-- Clicking a lamp, or Space on the keyboard's cursor, switches it and its
-- four neighbours; the task is to switch every lamp off.

local ctx = ...
local ui, window, contest = ctx.ui, ctx.window, ctx.contest

local N = 5
local BOARD_X, BOARD_Y = 50, 96        -- the SVG's top left corner in the window
local CELL_ORIGIN, CELL_PITCH, CELL_SIZE = 19, 74, 66
-- The start position is what these presses make of a dark board, so
-- pressing the same lamps again solves it.
local START_PRESSES = {{2, 2}, {2, 4}, {4, 3}}
local PULSE_MS = 360

local LIT = {r = 1.00, g = 0.78, b = 0.34}
local DARK = {r = 0.09, g = 0.14, b = 0.24}
local EDGE = {r_byte = 0x3d, g_byte = 0x5c, b_byte = 0x8f}
local HOVER_EDGE = {r = 0.95, g = 0.97, b = 1.0}
local CURSOR_EDGE = {r = 0.37, g = 0.95, b = 0.69}

local board = application:load_svg("images/board.svg")
local cells = {}   -- cells[row][column] = {shape, lit, row, column}
for r = 1, N do cells[r] = {} end
for _, shape in ipairs(board:create_shape_refs()) do
    local r, c = shape:id():match("^cell%-(%d)%-(%d)$")
    if r then
        r, c = tonumber(r), tonumber(c)
        cells[r][c] = {shape = shape, lit = false, row = r, column = c}
    end
end

local s = {name = "task1", shade = 0.55, focus = 0, has_content = true,
           header = {step = "TASK 1 OF 3", title = "Lights out"}}
local cursor = {row = 3, column = 3}
local hover           -- the cell under the pointer
local moves = 0
local pulses = {}     -- rings spreading from the lamps just switched

local function cell_rect(cell, margin)
    margin = margin or 0
    return {x = BOARD_X + CELL_ORIGIN + (cell.column - 1) * CELL_PITCH - margin,
            y = BOARD_Y + CELL_ORIGIN + (cell.row - 1) * CELL_PITCH - margin,
            w = CELL_SIZE + 2 * margin, h = CELL_SIZE + 2 * margin}
end

local STATS = {x = 496, y = 330, w = 264, h = 150}

local function lit_count()
    local n = 0
    for r = 1, N do
        for c = 1, N do
            if cells[r][c].lit then n = n + 1 end
        end
    end
    return n
end

local function board_text()
    local rows = {}
    for r = 1, N do
        local row = {}
        for c = 1, N do row[c] = cells[r][c].lit and "#" or "." end
        rows[r] = table.concat(row)
    end
    return table.concat(rows, "|")
end

local function record()
    contest.answers.task1 = {solved = lit_count() == 0, moves = moves, board = board_text()}
end

-- The lamp's look follows its state, the cursor and the pointer.
local function paint(cell)
    local shape = cell.shape
    shape:set_fill_color(cell.lit and LIT or DARK)
    if s.focus == 0 and cell.row == cursor.row and cell.column == cursor.column then
        shape:set_stroke_color(CURSOR_EDGE)
        shape:set_stroke_width(4)
    elseif cell == hover then
        shape:set_stroke_color(HOVER_EDGE)
        shape:set_stroke_width(3)
    else
        shape:set_stroke_color(EDGE)
        shape:set_stroke_width(2)
    end
end

local function repaint(cell)
    paint(cell)
    if ctx.is_current(s) then window:invalidate(ui.dirty(cell_rect(cell), 4)) end
end

local function pulse_rect(p)
    return ui.dirty(cell_rect(p.cell, 26), 0)
end

local function pulse(cell)
    local p = {cell = cell, t = 0}
    pulses[#pulses + 1] = p
    p.id = window:start_animation_timer(PULSE_MS,
        function(t)
            p.t = t
            window:invalidate(pulse_rect(p))
        end,
        function(reason)
            for i, q in ipairs(pulses) do
                if q == p then table.remove(pulses, i) break end
            end
            -- a canceled ring is dropped unseen: the screen is going away
            if reason ~= "canceled" then window:invalidate(pulse_rect(p)) end
        end)
end

local function flip(r, c)
    local cell = cells[r] and cells[r][c]
    if cell then
        cell.lit = not cell.lit
        repaint(cell)
    end
end

local function press(cell)
    local was_solved = lit_count() == 0
    for _, d in ipairs{{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}} do
        flip(cell.row + d[1], cell.column + d[2])
    end
    moves = moves + 1
    Log.info("Task 1: pressed " .. cell.row .. "," .. cell.column)
    record()
    pulse(cell)
    window:invalidate(ui.dirty(STATS))
    if lit_count() == 0 and not was_solved then
        Log.info("Task 1: solved in " .. moves .. " moves")
    end
end

local function move_cursor(dr, dc)
    local old = cells[cursor.row][cursor.column]
    cursor.row = math.max(1, math.min(N, cursor.row + dr))
    cursor.column = math.max(1, math.min(N, cursor.column + dc))
    repaint(old)
    repaint(cells[cursor.row][cursor.column])
end

local function cell_at(x, y)
    -- the board is drawn unscaled at BOARD_X, BOARD_Y
    local bx, by = x - BOARD_X, y - BOARD_Y
    for r = 1, N do
        for c = 1, N do
            if cells[r][c].shape:hit_test(bx, by) then return cells[r][c] end
        end
    end
end

local function set_pointer_cell(cell)
    if cell == hover then return end
    local old = hover
    hover = cell
    if old then repaint(old) end
    if cell then repaint(cell) end
end

for _, p in ipairs(START_PRESSES) do
    for _, d in ipairs{{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}} do
        local cell = cells[p[1] + d[1]] and cells[p[1] + d[1]][p[2] + d[2]]
        if cell then cell.lit = not cell.lit end
    end
end
for r = 1, N do
    for c = 1, N do paint(cells[r][c]) end
end
record()

ctx.task_buttons(s, "task1", false, "Next")

s.content_rect = function()
    return {x = BOARD_X, y = BOARD_Y, w = board:get_width(), h = board:get_height()}
end

s.draw = function(cr)
    cr:save()
    cr:translate(BOARD_X, BOARD_Y)
    board:draw(cr)
    cr:restore()
    for _, p in ipairs(pulses) do
        local r = cell_rect(p.cell)
        cr:new_path()
        cr:arc(r.x + r.w / 2, r.y + r.h / 2, CELL_SIZE / 2 + 22 * p.t, 0, 2 * math.pi)
        cr:set_line_width(3 * (1 - p.t) + 0.5)
        cr:set_source_rgba(1.0, 0.85, 0.45, 0.75 * (1 - p.t))
        cr:stroke()
    end

    ui.panel(cr, 480, 96, 290, 400)
    ui.text(cr, "Switch every lamp off", 500, 136, 22, "heading")
    local y = ui.paragraph(cr, "A lamp switches itself and its four neighbours, up, down, left and right.",
                           500, 172, 250, 15)
    ui.paragraph(cr, "Click a lamp, or move with the arrows and press Space.", 500, y + 8, 250, 15,
                 ui.colours.dim)

    local lit = lit_count()
    ui.text(cr, tostring(moves), 520, STATS.y + 58, 46, "heading", ui.colours.ink)
    ui.text(cr, "moves", 520, STATS.y + 84, 14, "body", ui.colours.soft)
    ui.text(cr, tostring(lit), 650, STATS.y + 58, 46, "heading", lit == 0 and ui.colours.aurora or ui.colours.amber)
    ui.text(cr, "lamps lit", 650, STATS.y + 84, 14, "body", ui.colours.soft)
    if lit == 0 then
        ui.text(cr, "Solved! Press Next.", 500, STATS.y + 128, 18, "heading", ui.colours.aurora)
    end
end

s.on_key = function(name, shift, ctrl, is_repeat)
    if s.focus ~= 0 then return end
    if name == "Up" then move_cursor(-1, 0)
    elseif name == "Down" then move_cursor(1, 0)
    elseif name == "Left" then move_cursor(0, -1)
    elseif name == "Right" then move_cursor(0, 1)
    elseif (name == "Space" or name == "Return" or name == "Keypad Enter") and not is_repeat then
        press(cells[cursor.row][cursor.column])
    end
end

s.on_mouse_move = function(x, y)
    set_pointer_cell(cell_at(x, y))
end

s.on_pointer_left = function()
    set_pointer_cell(nil)
end

s.on_mouse_down = function(x, y)
    local cell = cell_at(x, y)
    if not cell then return end
    -- the keyboard goes on from the lamp clicked last
    local old = cells[cursor.row][cursor.column]
    cursor.row, cursor.column = cell.row, cell.column
    repaint(old)
    if s.focus ~= 0 then
        local button = s.focus
        s.focus = 0
        window:invalidate(ui.dirty(s.buttons[button]))
    end
    press(cell)
end

s.on_focus_changed = function()
    repaint(cells[cursor.row][cursor.column])
end

s.on_enter = function()
    for r = 1, N do
        for c = 1, N do paint(cells[r][c]) end
    end
end

s.on_leave = function()
    for _, p in ipairs(pulses) do window:cancel_animation_timer(p.id) end
    set_pointer_cell(nil)
end

return s
