-- Drawing helpers shared by the sample contest's screens: colours, fonts,
-- text, buttons, the background picture and the header bar with the
-- countdown. Called with the window's size; returns the helper table.

local W, H = ...
local ui = {W = W, H = H}

ui.colours = {
    ink = {0.95, 0.97, 1.00},
    soft = {0.70, 0.78, 0.90},
    dim = {0.45, 0.53, 0.66},
    aurora = {0.37, 0.95, 0.69},
    amber = {1.00, 0.78, 0.34},
    alarm = {1.00, 0.42, 0.38},
    panel = {0.06, 0.10, 0.19},
    button = {0.13, 0.22, 0.38},
    button_lit = {0.20, 0.36, 0.60},
    button_down = {0.10, 0.17, 0.30},
}

local function set_colour(cr, c, alpha)
    cr:set_source_rgba(c[1], c[2], c[3], (c[4] or 1) * (alpha or 1))
end
ui.set_colour = set_colour

function ui.rounded_rect(cr, x, y, w, h, r)
    cr:new_sub_path()
    cr:arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr:arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr:arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr:arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr:close_path()
end

-- Fonts: "title" is the lamp font, "heading" Lato Bold and "body" DejaVu
-- Sans, both from the archive, so that the text looks the same on every
-- machine. A family's bold face is asked for by its full name.
function ui.load_fonts()
    application:preregister_font_file("Lato", "fonts/Lato-Bold.ttf")
    application:preregister_font_file("DejaVu Sans", "fonts/DejaVuSans.ttf")
    application:preregister_font_file("DejaVu Sans Bold", "fonts/DejaVuSans-Bold.ttf")
    ui.faces = {
        heading = application:load_custom_font("Lato", "fonts/Lato-Bold.ttf"),
        title = application:load_script_as_block("sample/dotfont.lua")(),
        body = application:load_custom_font("DejaVu Sans", "fonts/DejaVuSans.ttf"),
        body_bold = application:load_custom_font("DejaVu Sans Bold", "fonts/DejaVuSans-Bold.ttf"),
    }
end

function ui.font(cr, kind, size)
    cr:set_font_face(ui.faces[kind or "body"])
    cr:set_font_size(size)
end

function ui.text_width(cr, text, size, kind)
    ui.font(cr, kind, size)
    return cr:text_extents(text).x_advance
end

-- Draws one line; align is "left" (x is the start), "centre" or "right"
-- (x is the end). Returns the line's advance.
function ui.text(cr, text, x, y, size, kind, colour, align)
    ui.font(cr, kind, size)
    local advance = cr:text_extents(text).x_advance
    if align == "centre" then x = x - advance / 2 elseif align == "right" then x = x - advance end
    set_colour(cr, colour or ui.colours.ink)
    cr:move_to(x, y)
    cr:show_text(text)
    return advance
end

-- Words laid out into lines no wider than width, the first baseline at y;
-- returns the y below them.
function ui.paragraph(cr, text, x, y, width, size, colour, kind)
    ui.font(cr, kind, size)
    set_colour(cr, colour or ui.colours.soft)
    local layout = cr:text_layout(text, {width = width, line_spacing = 1.25})
    cr:move_to(x, y - layout.lines[1].y)
    cr:show_text_layout(layout)
    return y + layout.height
end

function ui.inside(r, x, y)
    return x >= r.x and x < r.x + r.w and y >= r.y and y < r.y + r.h
end

-- A rectangle for window:invalidate, grown by a margin for outlines.
function ui.dirty(r, margin)
    margin = margin or 4
    return {left = r.x - margin, top = r.y - margin, width = r.w + 2 * margin, height = r.h + 2 * margin}
end

function ui.panel(cr, x, y, w, h)
    ui.rounded_rect(cr, x, y, w, h, 16)
    set_colour(cr, ui.colours.panel, 0.82)
    cr:fill_preserve()
    cr:set_line_width(1)
    set_colour(cr, ui.colours.soft, 0.25)
    cr:stroke()
end

-- A button {label, x, y, w, h}; state holds hover, pressed, focused and
-- disabled flags.
function ui.button(cr, b, state)
    local c = ui.colours
    local fill = c.button
    if state.disabled then
        fill = {0.10, 0.14, 0.22}
    elseif state.pressed then
        fill = c.button_down
    elseif state.hover or state.focused then
        fill = c.button_lit
    end
    ui.rounded_rect(cr, b.x, b.y, b.w, b.h, b.h / 2)
    set_colour(cr, fill, 0.95)
    cr:fill_preserve()
    if state.focused then
        cr:set_line_width(3)
        set_colour(cr, c.aurora)
    else
        cr:set_line_width(1.5)
        set_colour(cr, c.soft, state.disabled and 0.2 or 0.5)
    end
    cr:stroke()
    ui.text(cr, b.label, b.x + b.w / 2, b.y + b.h / 2 + 8, 22, "heading",
            state.disabled and c.dim or c.ink, "centre")
end

-- The picture behind every screen, resampled once to the window's size.
function ui.load_background(width, height)
    local picture = application:load_picture("images/background.jpg", "rgb24")
    ui.background_picture = application:resample_picture(picture, width, height, "mitchell")
    picture:__gc()  -- the full-size picture is no longer needed
end

function ui.background(cr, shade)
    cr:set_source(ui.background_picture, 0, 0)
    cr:paint()
    if shade and shade > 0 then
        cr:set_source_rgba(0.02, 0.04, 0.09, shade)
        cr:paint()
    end
end

ui.HEADER_HEIGHT = 64
ui.CLOCK_RECT = {x = W - 190, y = 12, w = 170, h = 40}

-- The bar at the top of a task screen: its step, its name and the clock.
function ui.header(cr, step, title, clock_text, clock_colour)
    cr:rectangle(0, 0, W, ui.HEADER_HEIGHT)
    set_colour(cr, ui.colours.panel, 0.9)
    cr:fill()
    cr:rectangle(0, ui.HEADER_HEIGHT - 2, W, 2)
    local line = Cairo.pattern_create_linear(0, 0, W, 0)
    line:add_color_stop_rgba(0, 0.37, 0.95, 0.69, 0.0)
    line:add_color_stop_rgba(0.5, 0.37, 0.95, 0.69, 0.8)
    line:add_color_stop_rgba(1, 0.55, 0.45, 0.95, 0.0)
    cr:set_source(line)
    cr:fill()
    ui.text(cr, step, 24, 40, 15, "body_bold", ui.colours.aurora)
    ui.text(cr, title, 24 + ui.text_width(cr, step, 15, "body_bold") + 14, 41, 24, "heading")
    ui.clock(cr, clock_text, clock_colour)
end

function ui.clock(cr, text, colour)
    local r = ui.CLOCK_RECT
    ui.rounded_rect(cr, r.x, r.y, r.w, r.h, 12)
    set_colour(cr, {0.02, 0.05, 0.10}, 0.9)
    cr:fill_preserve()
    cr:set_line_width(1.5)
    set_colour(cr, colour, 0.6)
    cr:stroke()
    ui.text(cr, text, r.x + r.w / 2, r.y + 32, 28, "title", colour, "centre")
end

return ui
