-- The sample contest: a start screen, three tasks and a closing screen.
--   Task 1, Lights out: a board drawn from an SVG file (sample/lights.lua).
--   Task 2, a palindrome typed or pasted, checked as it is typed
--           (sample/palindrome.lua).
--   Task 3, a quiz that lives in the sealed archive task3.bin beside
--           the program, unlocked with a passphrase (sample/unlock.lua, and
--           task3.lua and quiz.json inside the archive).
-- This file holds the flow: the screens and their buttons, the sliding
-- transitions, the countdown and the saving of the answers.
--
-- `talvik demo --frozen-clock` keeps the countdown at its start, so that
-- screenshots of the screens are the same on every run, and
-- `--contest-seconds=N` makes the contest N seconds long instead of 20
-- minutes, to see what happens when the time is up.

local W, H = 800, 600
local CONTEST_SECONDS = 20 * 60
local SLIDE_MS = 420

-- Results: the file's label and key, saved as sealed result files (a
-- passphrase key). A real contest's results passphrase stays out of any
-- repository; the sample's is also in demo/results-passwords.txt, which
-- talvik-pack results reads.
local RESULT_LABEL = "Talvik sample contest"
local RESULT_KEY_NAME = "SA"
local RESULT_PASSWORD = "SampleKey15"

local window, ui
local screens = {}
local current         -- the screen shown and receiving input
local slide           -- the transition under way: {to, direction, offset, progress, id}
local contest = {
    answers = {},
    remaining = CONTEST_SECONDS,
    frozen = false,
    started = false,
    finished = false,
    time_up = false,
    saves = 0,
}

local function module(name, ...)
    return application:load_script_as_block(name)(...)
end

---------------------------------------------------------------------------
-- Saving the answers

local result_key

-- Writes the answers into the folder beside the program and onto the
-- desktop; the save succeeds when one of them holds a copy, and says which
-- do. A stage other than "final" whose answers have not changed since the
-- last save writes nothing new. Returns the file name, or nil.
local function save(stage)
    local answers = application:dump_as_json_pretty(contest.answers)
    if stage ~= "final" and answers == contest.last_saved then
        Log.info("Answers unchanged since " .. contest.saved_name .. ": not saved again")
        return contest.saved_name
    end
    result_key = result_key or application:key_from_passphrase(RESULT_PASSWORD)
    local folders = {application:get_base_directory()}
    local desktop = application:get_desktop_directory()
    if desktop and desktop ~= folders[1] then folders[2] = desktop end
    local record = application:dump_as_json_pretty{
        contest = RESULT_LABEL,
        stage = stage,
        save = contest.saves + 1,
        seconds_left = contest.remaining,
        time_up = contest.time_up,
        answers = contest.answers,
    }
    local ok, name, saved_in = pcall(application.save_results, application, record, folders, RESULT_LABEL,
                                     result_key, RESULT_KEY_NAME)
    if not ok then
        Log.warning("The answers could not be saved (" .. stage .. "): " .. tostring(name))
        contest.save_failed = true
        return nil
    end
    contest.saves = contest.saves + 1
    contest.saved_name = name
    contest.saved_beside = false
    contest.saved_on_desktop = false
    for _, folder in ipairs(saved_in) do
        if folder == folders[1] then contest.saved_beside = true else contest.saved_on_desktop = true end
    end
    contest.save_failed = false
    contest.last_saved = answers
    Log.info("Results saved (" .. stage .. "): " .. name .. " in " .. table.concat(saved_in, " and "))
    return name
end

---------------------------------------------------------------------------
-- The countdown, on the window timer

local function clock_text()
    local s = math.max(contest.remaining, 0)
    return string.format("%02d:%02d", math.floor(s / 60), s % 60)
end

local function clock_colour()
    if contest.remaining <= 10 then return ui.colours.alarm end
    if contest.remaining <= 60 then return ui.colours.amber end
    return ui.colours.aurora
end

local finish  -- defined below: ends the contest

local function tick()
    if contest.finished then return end
    if not contest.frozen then contest.remaining = contest.remaining - 1 end
    if contest.remaining <= 0 then
        Log.info("Time is up")
        contest.time_up = true
        finish()
    elseif current.header and not slide then
        window:invalidate(ui.dirty(ui.CLOCK_RECT, 2))
    end
end

---------------------------------------------------------------------------
-- Screens and their buttons
--
-- A screen is a table: name, shade (how much the background is darkened),
-- header (step and title, for task screens), buttons, focus (0 for the
-- screen's own content, else a button's index), has_content, and the
-- optional functions draw, on_key, on_text, on_mouse_move, on_mouse_down,
-- on_wheel, on_pointer_left, on_escape, on_enter, on_leave, on_focus_changed,
-- content_rect.

local function enabled(b)
    return not b.enabled or b.enabled()
end

local function invalidate_focus(s, focus)
    if s ~= current or slide then return end
    if focus and focus > 0 then
        window:invalidate(ui.dirty(s.buttons[focus]))
    elseif focus == 0 and s.content_rect then
        window:invalidate(ui.dirty(s.content_rect()))
    end
end

local function draw_screen(cr, s)
    if s.draw then s.draw(cr, s) end
    if s.header then ui.header(cr, s.header.step, s.header.title, clock_text(), clock_colour()) end
    for i, b in ipairs(s.buttons) do
        ui.button(cr, b, {hover = s.hover == i, pressed = s.pressed == i, focused = s.focus == i,
                          disabled = not enabled(b)})
    end
end

local first_frame = true

local function draw(cr)
    if first_frame then
        -- idle callbacks run once the frame is on the screen
        first_frame = false
        application:invoke_idle(function() Log.info("Screen: " .. current.name) end)
    end
    if slide then
        local to = slide.to
        ui.background(cr, current.shade + (to.shade - current.shade) * slide.progress)
        local shift = slide.offset * slide.direction
        cr:save()
        cr:translate(-shift, 0)
        draw_screen(cr, current)
        cr:restore()
        cr:save()
        cr:translate(W * slide.direction - shift, 0)
        draw_screen(cr, to)
        cr:restore()
    else
        ui.background(cr, current.shade)
        draw_screen(cr, current)
    end
end

local function arrive(s, reason)
    slide = nil
    current = s.to
    current.hover, current.pressed = nil, nil
    Log.info("Screen: " .. current.name .. " (" .. reason .. ")")
    window:invalidate()
end

-- Slides to another screen; direction 1 moves the old one out to the left.
-- A move made while another runs cancels that one and starts from the
-- screen shown.
local function go_to(target, direction)
    if slide then
        window:cancel_animation_timer(slide.id)
        slide = nil
    end
    if target == current then
        window:invalidate()
        return
    end
    if current.on_leave then current.on_leave() end
    if target.on_enter then target.on_enter() end
    local s = {to = target, direction = direction, offset = 0, progress = 0}
    slide = s
    s.id = window:start_animation_timer(SLIDE_MS,
        function(p)
            s.progress = p
            s.offset = (1 - (1 - p) ^ 3) * W  -- ease out
            window:invalidate()
        end,
        function(reason)
            -- "canceled": a newer move took over, or the window is closing
            -- (its methods then raise), so nothing is touched.
            if slide == s and reason ~= "canceled" then arrive(s, reason) end
        end)
end

-- Any key or click during a transition skips to its end.
local function skip_slide()
    if not slide.skipping then
        slide.skipping = true
        window:skip_animation_timer(slide.id)
    end
end

local function activate(s, i)
    local b = s.buttons[i]
    if not enabled(b) then return end
    Log.info("Button: " .. b.label)
    b.action()
end

local function move_focus(s, step)
    local stops = {}
    if s.has_content then stops[#stops + 1] = 0 end
    for i, b in ipairs(s.buttons) do
        if enabled(b) then stops[#stops + 1] = i end
    end
    if #stops == 0 then return end
    local at = 1
    for k, v in ipairs(stops) do
        if v == s.focus then at = k end
    end
    local old = s.focus
    s.focus = stops[(at - 1 + step) % #stops + 1]
    if s.on_focus_changed then s.on_focus_changed() end
    invalidate_focus(s, old)
    invalidate_focus(s, s.focus)
end

local function button_at(s, x, y)
    for i, b in ipairs(s.buttons) do
        if ui.inside(b, x, y) then return i end
    end
end

local function set_hover(s, i)
    if i == s.hover then return end
    local old = s.hover
    s.hover = i
    if old then window:invalidate(ui.dirty(s.buttons[old])) end
    if i then window:invalidate(ui.dirty(s.buttons[i])) end
end

local function on_key_down(name, shift, ctrl, alt, is_repeat)
    if slide then
        if not is_repeat then skip_slide() end
        return
    end
    local s = current
    if name == "Tab" then
        move_focus(s, shift and -1 or 1)
    elseif s.focus > 0 and (name == "Return" or name == "Keypad Enter" or name == "Space") then
        if not is_repeat then activate(s, s.focus) end
    elseif s.focus > 0 and (name == "Left" or name == "Up") then
        move_focus(s, -1)
    elseif s.focus > 0 and (name == "Right" or name == "Down") then
        move_focus(s, 1)
    elseif name == "Escape" then
        if s.on_escape and not is_repeat then s.on_escape() end
    elseif s.on_key then
        s.on_key(name, shift, ctrl, is_repeat)
    end
end

local function on_text(text)
    if not slide and current.on_text then current.on_text(text) end
end

local function on_mouse_move(x, y)
    if slide then return end
    set_hover(current, button_at(current, x, y))
    if current.on_mouse_move then current.on_mouse_move(x, y) end
end

local function on_mouse_down(x, y, button)
    if slide then
        skip_slide()
        return
    end
    if button ~= 1 then return end
    local i = button_at(current, x, y)
    if i then
        if enabled(current.buttons[i]) then
            current.pressed = i
            window:invalidate(ui.dirty(current.buttons[i]))
        end
    elseif current.on_mouse_down then
        current.on_mouse_down(x, y)
    end
end

local function on_mouse_up(x, y, button)
    if button ~= 1 then return end
    local s = current
    local pressed = s.pressed
    s.pressed = nil
    if slide or not pressed then return end
    window:invalidate(ui.dirty(s.buttons[pressed]))
    if button_at(s, x, y) == pressed then activate(s, pressed) end
end

local function on_wheel(dx, dy, x, y)
    if not slide and current.on_wheel then current.on_wheel(dx, dy, x, y) end
end

local function on_focus(kind)
    -- the pointer left the window: nothing stays lit under it
    if kind == "leave" and not slide then
        set_hover(current, nil)
        if current.on_pointer_left then current.on_pointer_left() end
    end
end

local function button(label, x, y, w, action, is_enabled)
    return {label = label, x = x, y = y, w = w, h = 56, action = action, enabled = is_enabled}
end

---------------------------------------------------------------------------
-- The flow from screen to screen

local BUTTON_Y = 524

local ctx = {}  -- what the task screens get

function finish()
    if contest.finished then return end
    contest.finished = true
    window:kill_timer()
    -- clicks and keys already on their way were meant for a task
    application:flush_event_stream()
    window:stop_text_input()
    save("final")
    -- the task archive has served its turn
    if application:have_file("task3.lua") then application:pop_vfs_chain() end
    go_to(screens.final, 1)
end

local function open_task3()
    if not screens.task3 then
        screens.task3 = module("task3.lua", ctx)
    end
    go_to(screens.task3, 1)
end

ctx.next = function(from)
    if from == "task1" then
        save("task1")
        go_to(screens.task2, 1)
    elseif from == "task2" then
        save("task2")
        -- once unlocked, task 3 stays mounted for the rest of the run
        if application:have_file("task3.lua") then open_task3() else go_to(screens.unlock, 1) end
    elseif from == "unlock" then
        open_task3()
    elseif from == "task3" then
        save("task3")
        finish()
    end
end

ctx.back = function(from)
    if from == "task2" then
        go_to(screens.task1, -1)
    elseif from == "unlock" or from == "task3" then
        go_to(screens.task2, -1)
    end
end

ctx.is_current = function(s) return s == current and not slide end

-- Task screens get Back (when they have one) and Next buttons, and
-- Escape goes back.
ctx.task_buttons = function(s, name, has_back, next_label, next_enabled)
    s.buttons = {}
    if has_back then
        s.buttons[#s.buttons + 1] = button("Back", 40, BUTTON_Y, 160, function() ctx.back(name) end)
        s.on_escape = function() ctx.back(name) end
    end
    s.buttons[#s.buttons + 1] = button(next_label or "Next", W - 200, BUTTON_Y, 160,
                                       function() ctx.next(name) end, next_enabled)
end

local function start_screen()
    local s = {name = "start", shade = 0, focus = 1, has_content = false}
    s.buttons = {
        button("Start", 250, 300, 300, function()
            contest.started = true
            window:set_timer(1000, tick)
            go_to(screens.task1, 1)
        end),
        button("Quit", 250, 390, 300, function() window:request_close() end),
    }
    s.buttons[1].h, s.buttons[2].h = 64, 64
    s.on_escape = function() window:request_close() end
    s.draw = function(cr)
        -- the title in the lamp font, lit by a gradient of the aurora's colours
        local title = "TALVIK"
        ui.font(cr, "title", 104)
        local e = cr:text_extents(title)
        local x = (W - e.x_advance) / 2
        local glow = Cairo.pattern_create_linear(x, 120, x + e.x_advance, 200)
        glow:add_color_stop_rgb(0, 0.37, 0.95, 0.69)
        glow:add_color_stop_rgb(0.6, 0.55, 0.85, 0.95)
        glow:add_color_stop_rgb(1, 0.72, 0.55, 1.00)
        cr:set_source(glow)
        cr:move_to(x, 208)
        cr:show_text(title)
        ui.text(cr, "Sample contest " .. TALVIK_YEAR_STR, W / 2, 258, 28, "heading", ui.colours.ink, "centre")
        local minutes = math.ceil(contest.remaining / 60)
        ui.text(cr, "Three tasks, " .. minutes .. (minutes == 1 and " minute." or " minutes."), W / 2, 508, 17,
                "body", ui.colours.soft, "centre")
        ui.text(cr, "Mouse, or the keyboard: Tab and the arrows to choose, Return to press.", W / 2, 536, 15,
                "body", ui.colours.dim, "centre")
    end
    return s
end

local function summary_lines()
    local a = contest.answers
    local lines = {}
    local t1 = a.task1
    lines[1] = t1 and t1.solved and ("Task 1: solved in " .. t1.moves .. " moves") or "Task 1: not solved"
    local t2 = a.task2
    lines[2] = t2 and t2.palindrome and "Task 2: a palindrome of " .. t2.letters .. " letters"
               or "Task 2: no palindrome"
    local t3 = a.task3
    local answered = 0
    if t3 then
        for _, c in ipairs(t3.choices) do
            if c > 0 then answered = answered + 1 end
        end
    end
    lines[3] = t3 and ("Task 3: " .. answered .. " of " .. #t3.choices .. " questions answered")
               or "Task 3: not opened"
    return lines
end

local function final_screen()
    local s = {name = "final", shade = 0.45, focus = 0, has_content = false, buttons = {}}
    s.on_escape = function() window:request_close() end
    s.draw = function(cr)
        local title = contest.time_up and "TIME IS UP" or "WELL DONE"
        ui.font(cr, "title", 72)
        local e = cr:text_extents(title)
        local glow = Cairo.pattern_create_linear(0, 90, 0, 160)
        glow:add_color_stop_rgb(0, 1.00, 0.85, 0.45)
        glow:add_color_stop_rgb(1, 0.37, 0.95, 0.69)
        cr:set_source(glow)
        cr:move_to((W - e.x_advance) / 2, 160)
        cr:show_text(title)

        ui.panel(cr, 90, 196, W - 180, 276)
        if contest.saved_name and not contest.save_failed then
            ui.text(cr, "Your answers are saved as", W / 2, 246, 20, "heading", ui.colours.soft, "centre")
            ui.text(cr, contest.saved_name, W / 2, 286, 24, "body_bold", ui.colours.amber, "centre")
            local where = not contest.saved_on_desktop and "beside the program"
                or not contest.saved_beside and "on the desktop only (not beside the program)"
                or "beside the program and on the desktop"
            ui.text(cr, where, W / 2, 316, 16, "body", ui.colours.soft, "centre")
        else
            ui.text(cr, "Your answers could not be saved:", W / 2, 256, 20, "heading", ui.colours.alarm, "centre")
            ui.text(cr, "please tell the organisers.", W / 2, 290, 20, "heading", ui.colours.alarm, "centre")
        end
        cr:rectangle(130, 340, W - 260, 1)
        ui.set_colour(cr, ui.colours.soft, 0.3)
        cr:fill()
        for i, line in ipairs(summary_lines()) do
            ui.text(cr, line, W / 2, 378 + (i - 1) * 30, 16, "body", ui.colours.ink, "centre")
        end
        ui.text(cr, "Press Escape to close the window.", W / 2, 520, 17, "body", ui.colours.dim, "centre")
    end
    return s
end

---------------------------------------------------------------------------

function setup()
    for _, arg in ipairs(application:get_args()) do
        if arg == "--frozen-clock" then contest.frozen = true end
        local seconds = tonumber(arg:match("^%-%-contest%-seconds=(%d+)$"))
        if seconds and seconds > 0 then contest.remaining = seconds end
    end
    Log.info("Welcome to the Talvik sample contest (" .. TALVIK_YEAR_STR .. ")")
    local screen_width, screen_height = application:get_screen_size()
    Log.info(string.format("%s, a screen of %dx%d at %.2f times 96 dpi", application:get_platform_name(),
                           screen_width, screen_height, application:get_dpi_scale()))

    application:create_window_size_border(W, H)
    window = application:get_window()
    if not window then
        Log.error("The sample contest could not open its window")
        return
    end
    ui = module("sample/ui.lua", W, H)
    ui.load_fonts()
    ui.load_background(window:get_width(), window:get_height())

    ctx.ui, ctx.window, ctx.contest, ctx.module = ui, window, contest, module
    screens.start = start_screen()
    screens.task1 = module("sample/lights.lua", ctx)
    screens.task2 = module("sample/palindrome.lua", ctx)
    screens.unlock = module("sample/unlock.lua", ctx)
    screens.final = final_screen()
    current = screens.start

    window:set_draw_func(draw)
    window:set_mouse_move_handler(on_mouse_move)
    window:set_mouse_down_handler(on_mouse_down)
    window:set_mouse_up_handler(on_mouse_up)
    window:set_mouse_wheel_handler(on_wheel)
    window:set_focus_handler(on_focus)
    window:set_key_down_handler(on_key_down)
    window:set_text_input_handler(on_text)
    window:set_close_handler(function()
        -- closing mid-contest keeps what was answered
        if contest.started and not contest.finished then save("closed") end
        application:stop()
    end)
    window:invalidate()
end
