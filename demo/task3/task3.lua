-- Task 3, a quiz. This file, its questions (quiz.json) and its picture
-- (moon.svg) come from the encrypted archive task3.bin, mounted once the
-- password was typed; the contest's main script loads it with
-- load_script_as_block and calls it with the shared helpers.

local ctx = ...
local ui, window, contest = ctx.ui, ctx.window, ctx.contest

local quiz = application:load_json("quiz.json")
local moon = application:load_svg("moon.svg")
local ROW_Y, ROW_HEIGHT = 150, 122
local CHIP_X, CHIP_W, CHIP_H, CHIP_GAP = 60, 158, 50, 14

local s = {name = "task3", shade = 0.55, focus = 0, has_content = true,
           header = {step = "TASK 3 OF 3", title = quiz.title}}
local questions = quiz.questions
local choices = {}
for q = 1, #questions do choices[q] = 0 end
local cursor = {question = 1, option = 1}

local function chip_rect(q, o)
    return {x = CHIP_X + (o - 1) * (CHIP_W + CHIP_GAP), y = ROW_Y + (q - 1) * ROW_HEIGHT + 40,
            w = CHIP_W, h = CHIP_H}
end

local function row_rect(q)
    return {x = 40, y = ROW_Y + (q - 1) * ROW_HEIGHT, w = ui.W - 80, h = ROW_HEIGHT - 12}
end

local function record()
    local texts = {}
    for q, c in ipairs(choices) do texts[q] = c > 0 and questions[q].options[c] or "" end
    contest.answers.task3 = {choices = choices, answers = texts}
end

local function redraw_row(q)
    if ctx.is_current(s) then window:invalidate(ui.dirty(row_rect(q), 4)) end
end

local function choose(q, o)
    choices[q] = o
    record()
    Log.info("Task 3: question " .. q .. ", answer " .. o .. " (" .. questions[q].options[o] .. ")")
    redraw_row(q)
end

local function move_cursor(dq, dopt)
    local old = cursor.question
    cursor.question = math.max(1, math.min(#questions, cursor.question + dq))
    cursor.option = math.max(1, math.min(4, cursor.option + dopt))
    redraw_row(old)
    redraw_row(cursor.question)
end

ctx.task_buttons(s, "task3", true, "Finish")

s.content_rect = function()
    return {x = 40, y = ROW_Y, w = ui.W - 80, h = #questions * ROW_HEIGHT}
end

s.draw = function(cr)
    cr:save()
    cr:translate(ui.W - 140, 76)
    cr:scale(0.75, 0.75)
    moon:draw(cr)
    cr:restore()
    ui.paragraph(cr, quiz.intro, 60, 104, 560, 15, ui.colours.soft)
    for q, question in ipairs(questions) do
        local row = row_rect(q)
        ui.text(cr, q .. ".  " .. question.text, row.x + 20, row.y + 28, 19, "heading")
        for o, option in ipairs(question.options) do
            local r = chip_rect(q, o)
            local chosen = choices[q] == o
            local under_cursor = s.focus == 0 and cursor.question == q and cursor.option == o
            ui.rounded_rect(cr, r.x, r.y, r.w, r.h, 12)
            if chosen then
                ui.set_colour(cr, ui.colours.aurora, 0.9)
            else
                ui.set_colour(cr, ui.colours.button, 0.85)
            end
            cr:fill_preserve()
            cr:set_line_width(under_cursor and 3 or 1)
            ui.set_colour(cr, under_cursor and ui.colours.amber or ui.colours.soft, under_cursor and 1 or 0.4)
            cr:stroke()
            ui.text(cr, option, r.x + r.w / 2, r.y + 32, 17, "body_bold",
                    chosen and {0.03, 0.10, 0.12} or ui.colours.ink, "centre")
        end
    end
end

s.on_key = function(name, shift, ctrl, is_repeat)
    if s.focus ~= 0 then return end
    if name == "Up" then move_cursor(-1, 0)
    elseif name == "Down" then move_cursor(1, 0)
    elseif name == "Left" then move_cursor(0, -1)
    elseif name == "Right" then move_cursor(0, 1)
    elseif name == "Space" or name == "Return" or name == "Keypad Enter" then
        if not is_repeat then choose(cursor.question, cursor.option) end
    elseif name:match("^[1-4]$") then
        cursor.option = tonumber(name)
        choose(cursor.question, cursor.option)
    end
end

s.on_mouse_down = function(x, y)
    for q = 1, #questions do
        for o = 1, 4 do
            if ui.inside(chip_rect(q, o), x, y) then
                local old = cursor.question
                cursor.question, cursor.option = q, o
                redraw_row(old)
                choose(q, o)
                return
            end
        end
    end
end

-- The wheel moves the cursor from question to question.
s.on_wheel = function(dx, dy)
    if dy ~= 0 then move_cursor(dy > 0 and -1 or 1, 0) end
end

s.on_focus_changed = function()
    redraw_row(cursor.question)
end

record()
return s
