-- Draws the sample contest's background picture, a winter night over a
-- fjord with an aurora, and writes it as background.png beside talvik.
-- demo/art/make-background.sh runs it and turns the PNG into the JPEG
-- that the contest carries. The stars and ridges come from a fixed seed,
-- so every run draws the same picture.

local W, H = 1200, 900
local HORIZON = 620

local seed = 20150301
local function random()
    -- a linear congruential generator: the same numbers on every machine
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed / 2147483648
end

local function sky(cr)
    local g = Cairo.pattern_create_linear(0, 0, 0, HORIZON)
    g:add_color_stop_rgb(0.00, 0.012, 0.024, 0.075)
    g:add_color_stop_rgb(0.55, 0.035, 0.090, 0.200)
    g:add_color_stop_rgb(1.00, 0.090, 0.230, 0.330)
    cr:set_source(g)
    cr:rectangle(0, 0, W, HORIZON)
    cr:fill()
end

local function stars(cr)
    for _ = 1, 420 do
        local x, y = random() * W, random() * HORIZON * 0.9
        local r = 0.5 + random() * random() * 2.2
        cr:set_source_rgba(0.85, 0.90, 1.0, 0.35 + random() * 0.65)
        cr:new_sub_path()
        cr:arc(x, y, r, 0, 2 * math.pi)
        cr:fill()
    end
end

-- A curtain of light: many thin vertical strokes along a wave, each fading
-- from nothing at its foot to green and on to violet at its top.
local function aurora(cr, base_y, height, phase, amplitude, hue_shift)
    cr:save()
    cr:set_operator("add")
    cr:set_line_width(3)
    for i = 0, W, 2 do
        local t = i / W
        local y = base_y + math.sin(t * 5.2 + phase) * amplitude + math.sin(t * 13 + phase * 2) * amplitude * 0.25
        local h = height * (0.55 + 0.45 * math.sin(t * 9 + phase * 3) ^ 2)
        local g = Cairo.pattern_create_linear(0, y, 0, y - h)
        g:add_color_stop_rgba(0.00, 0.20, 1.00, 0.60, 0.00)
        g:add_color_stop_rgba(0.08, 0.25, 1.00, 0.62, 0.16)
        g:add_color_stop_rgba(0.45, 0.20 + hue_shift, 0.85, 0.70, 0.07)
        g:add_color_stop_rgba(1.00, 0.55, 0.30, 0.90, 0.00)
        cr:set_source(g)
        cr:move_to(i, y)
        cr:line_to(i + math.sin(t * 3 + phase) * 12, y - h)
        cr:stroke()
    end
    cr:restore()
end

-- A mountain ridge from a jagged line of random peaks, filled down to y_base.
local function ridge(cr, y_base, height, roughness, r, g, b, snow)
    local points = {}
    local x, y = 0, y_base - height * random()
    while x <= W + 40 do
        points[#points + 1] = {x, y}
        x = x + 20 + random() * 60
        y = y + (random() - 0.5) * roughness
        -- bounce off the limits rather than run flat along them
        if y < y_base - height then y = 2 * (y_base - height) - y end
        if y > y_base - 10 then y = 2 * (y_base - 10) - y end
    end
    cr:move_to(0, y_base)
    for _, p in ipairs(points) do cr:line_to(p[1], p[2]) end
    cr:line_to(W, y_base)
    cr:close_path()
    local fill = Cairo.pattern_create_linear(0, y_base - height, 0, y_base)
    fill:add_color_stop_rgb(0, r * 1.35, g * 1.35, b * 1.35)
    fill:add_color_stop_rgb(1, r, g, b)
    cr:set_source(fill)
    cr:fill()
    if snow then
        -- snow on the peaks that stand high enough
        cr:set_source_rgba(0.86, 0.92, 1.0, 0.55)
        for i = 2, #points - 1 do
            local p, q, s = points[i - 1], points[i], points[i + 1]
            if q[2] < p[2] and q[2] < s[2] and q[2] < y_base - height * 0.55 then
                cr:move_to(q[1], q[2])
                cr:line_to(q[1] + (s[1] - q[1]) * 0.3, q[2] + (s[2] - q[2]) * 0.3)
                cr:line_to(q[1], q[2] + 14)
                cr:line_to(q[1] - (q[1] - p[1]) * 0.3, q[2] + (p[2] - q[2]) * 0.3)
                cr:close_path()
                cr:fill()
            end
        end
    end
end

local function landscape(cr)
    sky(cr)
    stars(cr)
    aurora(cr, 360, 260, 0.3, 60, 0.0)
    aurora(cr, 300, 180, 2.1, 45, 0.25)
    ridge(cr, HORIZON, 230, 90, 0.050, 0.080, 0.140, true)
    ridge(cr, HORIZON, 140, 60, 0.030, 0.050, 0.090, false)
end

-- The fjord mirrors the scene above the horizon, darker and rippled.
local function fjord(cr, scene)
    cr:save()
    cr:rectangle(0, HORIZON, W, H - HORIZON)
    cr:clip()
    for y = HORIZON, H - 1, 3 do
        local shift = math.sin(y * 0.21) * 6 * (y - HORIZON) / (H - HORIZON)
        cr:save()
        cr:rectangle(0, y, W, 3)
        cr:clip()
        cr:translate(shift, 2 * HORIZON)
        cr:scale(1, -1)
        cr:set_source(scene, 0, 0)
        cr:paint_with_alpha(0.8)
        cr:restore()
    end
    local shade = Cairo.pattern_create_linear(0, HORIZON, 0, H)
    shade:add_color_stop_rgba(0, 0.01, 0.03, 0.07, 0.15)
    shade:add_color_stop_rgba(1, 0.01, 0.02, 0.05, 0.70)
    cr:set_source(shade)
    cr:paint()
    cr:restore()
    -- a thin bright shore line
    cr:set_source_rgba(0.55, 0.80, 0.90, 0.25)
    cr:rectangle(0, HORIZON, W, 1.5)
    cr:fill()
end

function setup()
    local scene = Cairo.image_surface_create("rgb24", W, H)
    local cr = Cairo.context_create(scene)
    landscape(cr)
    local picture = Cairo.image_surface_create("rgb24", W, H)
    local out = Cairo.context_create(picture)
    out:set_source(scene, 0, 0)
    out:paint()
    fjord(out, scene)
    local path = application:get_base_directory() .. "background.png"
    picture:write_to_png(path)
    Log.info("Wrote " .. path)
end
