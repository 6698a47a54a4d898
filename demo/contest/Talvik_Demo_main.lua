-- The demonstration contest's init script: a start screen with buttons that
-- follow the mouse and the keyboard, and a task screen with a countdown
-- driven by the window timer; the two screens change with a sliding
-- animation.

local WIDTH, HEIGHT = 800, 600
local COUNTDOWN_SECONDS = 90
local SLIDE_MS = 450
local FONT = "DejaVu Sans"

local window
local screens = {}
local current            -- the screen shown (and receiving input)
local slide              -- {from, to, offset, direction} while sliding
local remaining = COUNTDOWN_SECONDS
local answer = ""

local function rounded_rect(cr, x, y, w, h, r)
    cr:new_sub_path()
    cr:arc(x + w - r, y + r, r, -math.pi / 2, 0)
    cr:arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    cr:arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    cr:arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    cr:close_path()
end

local function centred_text(cr, text, cx, y, size, bold)
    cr:select_font_face(FONT, "normal", bold and "bold" or "normal")
    cr:set_font_size(size)
    local e = cr:text_extents(text)
    cr:move_to(cx - e.width / 2 - e.x_bearing, y)
    cr:show_text(text)
end

local function rect_of(b)
    return {left = b.x - 4, top = b.y - 4, width = b.w + 8, height = b.h + 8}
end

local function inside(b, x, y)
    return x >= b.x and x < b.x + b.w and y >= b.y and y < b.y + b.h
end

-- A screen: buttons, the focused one, and its own drawing.
local function new_screen(name, buttons, draw_body)
    return {name = name, buttons = buttons, focus = 1, hover = nil, pressed = nil,
            draw_body = draw_body}
end

local function draw_button(cr, screen, i, b)
    local focused = screen.focus == i
    local lit = screen.hover == i or focused
    if screen.pressed == i then
        cr:set_source_rgb(0.10, 0.35, 0.65)
    elseif lit then
        cr:set_source_rgb(0.20, 0.55, 0.90)
    else
        cr:set_source_rgb(0.16, 0.24, 0.36)
    end
    rounded_rect(cr, b.x, b.y, b.w, b.h, 12)
    cr:fill_preserve()
    cr:set_line_width(focused and 3 or 1)
    cr:set_source_rgb(0.85, 0.92, 1.0)
    cr:stroke()
    cr:set_source_rgb(1, 1, 1)
    centred_text(cr, b.label, b.x + b.w / 2, b.y + b.h / 2 + 9, 24, true)
end

local function draw_screen(cr, screen)
    cr:set_source_rgb(0.06, 0.09, 0.14)
    cr:paint()
    screen.draw_body(cr)
    for i, b in ipairs(screen.buttons) do draw_button(cr, screen, i, b) end
end

local function invalidate_button(screen, i)
    if i and screen == current and not slide then window:invalidate(rect_of(screen.buttons[i])) end
end

local function countdown_text()
    if remaining <= 0 then return "Time is up" end
    return string.format("%d:%02d left", math.floor(remaining / 60), remaining % 60)
end

local COUNTDOWN_RECT = {left = WIDTH - 260, top = 20, width = 240, height = 50}

local function tick_countdown()
    if remaining > 0 then
        remaining = remaining - 1
        if current == screens.task and not slide then window:invalidate(COUNTDOWN_RECT) end
    end
    if remaining <= 0 then window:kill_timer() end
end

-- Slides from the current screen to another; direction 1 moves left.
local function go_to(screen, direction)
    if slide or screen == current then return end
    slide = {from = current, to = screen, offset = 0, direction = direction}
    window:start_animation_timer(SLIDE_MS,
        function(p)
            -- ease out: fast start, gentle stop
            slide.offset = (1 - (1 - p) * (1 - p)) * WIDTH
            window:invalidate()
        end,
        function()
            current = slide.to
            slide = nil
            Log.info("Screen: " .. current.name)
            window:invalidate()
        end)
end

local function start_task()
    remaining = COUNTDOWN_SECONDS
    answer = ""
    window:set_timer(1000, tick_countdown)
    window:start_text_input()
    go_to(screens.task, 1)
end

local function back_to_start()
    window:kill_timer()
    go_to(screens.start, -1)
end

local function activate(screen, i)
    local b = screen.buttons[i]
    Log.info("Button: " .. b.label)
    b.action()
end

local shown = false

local function draw(cr)
    if not shown then
        -- idle callbacks run after the frame is on the screen
        shown = true
        application:invoke_idle(function() Log.info("Start screen shown") end)
    end
    if slide then
        local shift = slide.offset * slide.direction
        cr:save()
        cr:translate(-shift, 0)
        draw_screen(cr, slide.from)
        cr:restore()
        cr:save()
        cr:translate(WIDTH * slide.direction - shift, 0)
        draw_screen(cr, slide.to)
        cr:restore()
    else
        draw_screen(cr, current)
    end
end

local function on_mouse_move(x, y)
    if slide then return end
    local hover
    for i, b in ipairs(current.buttons) do
        if inside(b, x, y) then hover = i end
    end
    if hover ~= current.hover then
        local old = current.hover
        current.hover = hover
        invalidate_button(current, old)
        invalidate_button(current, hover)
    end
end

local function on_mouse_down(x, y, button)
    if slide or button ~= 1 then return end
    for i, b in ipairs(current.buttons) do
        if inside(b, x, y) then
            current.pressed = i
            invalidate_button(current, i)
        end
    end
end

local function on_mouse_up(x, y, button)
    if slide or button ~= 1 then return end
    local pressed = current.pressed
    current.pressed = nil
    if not pressed then return end
    invalidate_button(current, pressed)
    if inside(current.buttons[pressed], x, y) then activate(current, pressed) end
end

local function move_focus(step)
    local n = #current.buttons
    local old = current.focus
    current.focus = (old - 1 + step) % n + 1
    invalidate_button(current, old)
    invalidate_button(current, current.focus)
end

local ANSWER_RECT = {left = 150, top = 300, width = 500, height = 60}

local function on_key_down(name, shift)
    if slide then return end
    if name == "Left" or name == "Up" or (name == "Tab" and shift) then
        move_focus(-1)
    elseif name == "Right" or name == "Down" or name == "Tab" then
        move_focus(1)
    elseif name == "Return" or name == "Keypad Enter" then
        activate(current, current.focus)
    elseif name == "Escape" then
        if current == screens.task then back_to_start() else window:request_close() end
    elseif name == "Backspace" and current == screens.task and #answer > 0 then
        -- drop the last UTF-8 character
        local cut = #answer
        while cut > 1 and answer:byte(cut) >= 0x80 and answer:byte(cut) < 0xC0 do cut = cut - 1 end
        answer = answer:sub(1, cut - 1)
        window:invalidate(ANSWER_RECT)
    end
end

local function on_text(text)
    if slide or current ~= screens.task or #answer > 40 then return end
    answer = answer .. text
    window:invalidate(ANSWER_RECT)
end

local function draw_start_body(cr)
    cr:set_source_rgb(1, 1, 1)
    centred_text(cr, "Talvik demo contest", WIDTH / 2, 170, 48, true)
    cr:set_source_rgb(0.70, 0.78, 0.88)
    centred_text(cr, "Contest " .. TALVIK_YEAR_STR, WIDTH / 2, 220, 24, false)
    centred_text(cr, "Mouse or keyboard: arrows or Tab to choose, Return to press",
                 WIDTH / 2, 540, 16, false)
end

local function draw_task_body(cr)
    cr:set_source_rgb(1, 1, 1)
    centred_text(cr, "Task 1: type any word", WIDTH / 2, 150, 36, true)
    cr:set_source_rgb(remaining > 10 and 0.55 or 1.0, remaining > 10 and 0.85 or 0.35, 0.45)
    cr:select_font_face(FONT, "normal", "bold")
    cr:set_font_size(28)
    cr:move_to(COUNTDOWN_RECT.left + 20, COUNTDOWN_RECT.top + 36)
    cr:show_text(countdown_text())
    cr:set_source_rgb(0.12, 0.16, 0.22)
    rounded_rect(cr, ANSWER_RECT.left, ANSWER_RECT.top, ANSWER_RECT.width, ANSWER_RECT.height, 8)
    cr:fill()
    cr:set_source_rgb(1, 1, 1)
    cr:select_font_face(FONT, "normal", "normal")
    cr:set_font_size(28)
    cr:move_to(ANSWER_RECT.left + 16, ANSWER_RECT.top + 40)
    cr:show_text(answer .. "_")
end

function setup()
    Log.info("Welcome to the Talvik demo contest (" .. TALVIK_YEAR_STR .. ")")
    application:invoke_idle(function()
        Log.info("The demo contest is running")
    end)

    application:create_window_size_border(WIDTH, HEIGHT)
    window = application:get_window()
    if not window then
        Log.error("The demo contest could not open its window")
        return
    end
    screens.start = new_screen("start", {
        {label = "Start", x = 250, y = 300, w = 300, h = 64, action = start_task},
        {label = "Quit", x = 250, y = 390, w = 300, h = 64,
         action = function() window:request_close() end},
    }, draw_start_body)
    screens.task = new_screen("task", {
        {label = "Back", x = 300, y = 440, w = 200, h = 60, action = back_to_start},
    }, draw_task_body)
    current = screens.start

    window:set_draw_func(draw)
    window:set_mouse_move_handler(on_mouse_move)
    window:set_mouse_down_handler(on_mouse_down)
    window:set_mouse_up_handler(on_mouse_up)
    window:set_key_down_handler(on_key_down)
    window:set_text_input_handler(on_text)
    window:invalidate()
end
