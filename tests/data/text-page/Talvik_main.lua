-- A page of text in archive fonts, drawn off screen and written to
-- page.png: several sizes, rotated and filled as paths, Estonian and
-- Cyrillic letters, each font option, a user font beside them, an SVG image
-- and a picture. "DejaVu Serif" is registered from the bold file only, so
-- the installed regular face of that family (if any) must not be used.
-- The log gives the widths of a title in the registered family and in the
-- system's face of the same name.
local TITLE = "Konkurss 2026 – kool"
local LINES = {
    "Õunapuu äärel sõi šokolaadi ja žürii jõi teed.",
    "Съешь же ещё этих мягких французских булок.",
    "The quick brown fox jumps over the lazy dog 0123456789",
}

local function box_font()
    return Cairo.user_font_face_create{
        init = function(_, _, extents)
            extents.ascent, extents.descent, extents.height = 0.8, 0.2, 1.1
            extents.max_x_advance, extents.max_y_advance = 0.7, 0
        end,
        render_glyph = function(_, glyph, cr, extents)
            local h = 0.2 + (glyph % 7) / 10
            cr:rectangle(0.05, -h, 0.5, h)
            cr:move_to(0.05, 0)
            cr:line_to(0.55, -h)
            cr:set_line_width(0.06)
            cr:stroke()
            extents.x_advance = 0.7
        end,
    }
end

local function options(antialias, hint_style, hint_metrics, subpixel_order)
    local o = Cairo.font_options_create()
    o:set_antialias(antialias)
    o:set_hint_style(hint_style)
    o:set_hint_metrics(hint_metrics)
    o:set_subpixel_order(subpixel_order or "default")
    return o
end

function setup()
    application:preregister_font_file("serif bold", "fonts/DejaVuSerif-Bold.ttf")
    application:preregister_font_file("sans", "fonts/DejaVuSans.ttf")
    application:preregister_font_file("lato", "fonts/Lato-Bold.ttf")
    local serif = application:load_custom_font("DejaVu Serif", "fonts/DejaVuSerif-Bold.ttf")
    local sans = application:load_custom_font("DejaVu Sans", "fonts/DejaVuSans.ttf")
    local lato = application:load_custom_font("Lato", "fonts/Lato-Bold.ttf")
    local boxes = box_font()

    local surface = Cairo.image_surface_create("argb32", 720, 900)
    local cr = Cairo.context_create(surface)
    cr:set_source_rgb(0.97, 0.96, 0.92)
    cr:paint()

    local picture = application:load_picture("images/background.jpg", "rgb24")
    local small = application:resample_picture(picture, 240, 180, "mitchell")
    cr:set_source(small, 460, 20)
    cr:paint()
    cr:save()
    cr:translate(460, 210)
    cr:scale(240 / picture:get_width(), 90 / picture:get_height())
    cr:set_source(picture, 0, 0)
    cr:paint()
    cr:restore()
    local board = application:load_svg("images/board.svg")
    cr:save()
    cr:translate(470, 320)
    cr:scale(220 / board:get_width(), 220 / board:get_width())
    board:draw(cr)
    cr:restore()

    cr:set_source_rgb(0.1, 0.12, 0.2)
    local y = 40
    cr:set_font_face(serif)
    cr:set_font_size(40)
    cr:move_to(20, y)
    cr:show_text(TITLE)
    local custom = cr:text_extents(TITLE).x_advance
    y = y + 20
    for _, face in ipairs({sans, lato, serif}) do
        cr:set_font_face(face)
        for _, size in ipairs({9, 11, 13.5, 17, 24}) do
            cr:set_font_size(size)
            y = y + size * 1.3
            cr:move_to(20, y)
            cr:show_text(LINES[(size * 2) % 3 + 1])
        end
    end
    cr:set_font_face(boxes)
    cr:set_font_size(18)
    y = y + 30
    cr:move_to(20, y)
    cr:show_text("user font ÕÄÖÜ 123")
    cr:set_font_face(sans)
    local settings = {
        options("gray", "none", "off"),
        options("gray", "slight", "on"),
        options("gray", "full", "on"),
        options("none", "full", "on"),
        options("subpixel", "full", "on", "rgb"),
    }
    for _, o in ipairs(settings) do
        cr:set_font_options(o)
        cr:set_font_size(12.5)
        y = y + 18
        cr:move_to(20, y)
        cr:show_text(LINES[1])
    end
    cr:set_font_options(Cairo.font_options_create())
    cr:save()
    cr:translate(120, 860)
    cr:rotate(-0.2)
    cr:set_font_face(lato)
    cr:set_font_size(30)
    cr:move_to(0, 0)
    cr:text_path("Lato, rotated and filled")
    cr:set_source_rgba(0.6, 0.1, 0.2, 0.8)
    cr:fill()
    cr:restore()
    surface:flush()
    surface:write_to_png("page.png")

    cr:select_font_face("DejaVu Serif")
    cr:set_font_size(40)
    local system = cr:text_extents(TITLE).x_advance
    Log.info(string.format("title widths: registered %.2f system %.2f", custom, system))
end
