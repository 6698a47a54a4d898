-- Task 2, a palindrome: a phrase of at least seven letters that reads the
-- same backwards. Typed or pasted (Ctrl+V; Ctrl+C copies the answer and
-- Ctrl+X cuts it), and checked as it is typed.

local ctx = ...
local ui, window, contest = ctx.ui, ctx.window, ctx.contest

local MIN_LETTERS = 7
local FIELD = {x = 60, y = 240, w = 680, h = 64}
local VERDICT = {x = 60, y = 316, w = 680, h = 40}

local field = ctx.module("sample/textfield.lua", ui)(FIELD, 48, false)
local s = {name = "task2", shade = 0.55, focus = 0, has_content = true,
           header = {step = "TASK 2 OF 3", title = "A palindrome"}}

-- The letters that count: ASCII letters and digits in lower case, and every
-- character beyond ASCII as it is; spaces and punctuation do not count.
local function letters()
    local list = {}
    for _, ch in ipairs(field.chars) do
        if #ch > 1 then
            list[#list + 1] = ch
        elseif ch:match("%w") then
            list[#list + 1] = ch:lower()
        end
    end
    return list
end

local function check()
    local list = letters()
    local n = #list
    local same = true
    for i = 1, math.floor(n / 2) do
        if list[i] ~= list[n + 1 - i] then same = false end
    end
    return {letters = n, palindrome = same and n >= MIN_LETTERS, mirror = same}
end

local function record()
    local verdict = check()
    contest.answers.task2 = {text = field.text(), letters = verdict.letters, palindrome = verdict.palindrome}
end

local function changed()
    record()
    if ctx.is_current(s) then
        window:invalidate(ui.dirty(FIELD, 4))
        window:invalidate(ui.dirty(VERDICT, 2))
    end
end

local function backwards()
    local out = {}
    for i = #field.chars, 1, -1 do out[#out + 1] = field.chars[i] end
    return table.concat(out)
end

ctx.task_buttons(s, "task2", true, "Next")

s.content_rect = function() return FIELD end

s.draw = function(cr)
    ui.panel(cr, 40, 92, ui.W - 80, 400)
    ui.text(cr, "Write a palindrome", 60, 134, 26, "heading")
    ui.paragraph(cr, "A word or a sentence that reads the same backwards, with at least seven letters. "
                 .. "Spaces, punctuation and capitals do not count: \"Step on no pets\" is one.",
                 60, 168, 660, 16)

    local verdict = check()
    local colour
    local message
    if #field.chars == 0 then
        colour, message = ui.colours.dim, "Type, or paste with Ctrl+V."
    elseif verdict.palindrome then
        colour, message = ui.colours.aurora, "\226\156\147  " .. verdict.letters .. " letters, the same both ways"
    elseif verdict.mirror then
        colour, message = ui.colours.amber, verdict.letters .. " letters: a palindrome needs at least " .. MIN_LETTERS
    else
        colour, message = ui.colours.amber, "Backwards it reads \"" .. backwards() .. "\""
    end
    field.draw(cr, s.focus == 0 and colour or ui.colours.dim, 0, "your palindrome")
    cr:save()
    cr:rectangle(VERDICT.x, VERDICT.y, VERDICT.w, VERDICT.h)
    cr:clip()
    ui.text(cr, message, VERDICT.x + 4, VERDICT.y + 27, 17, "body_bold", colour)
    cr:restore()
    ui.text(cr, "Ctrl+C copies your answer, Ctrl+X cuts it, Ctrl+V pastes. Return goes on.",
            60, 460, 14, "body", ui.colours.dim)
end

s.on_text = function(text)
    if field.insert(text) > 0 then changed() end
end

s.on_key = function(name, shift, ctrl, is_repeat)
    if name == "Backspace" then
        if field.backspace() then changed() end
    elseif ctrl and (name == "C" or name == "X") then
        if #field.chars > 0 then
            application:set_clipboard_text(field.text())
            Log.info("Task 2: copied " .. #field.chars .. " characters")
            if name == "X" then
                field.clear()
                changed()
            end
        end
    elseif ctrl and name == "V" then
        if application:has_clipboard_text() then
            local added = field.insert(application:get_clipboard_text() or "")
            Log.info("Task 2: pasted " .. added .. " characters")
            if added > 0 then changed() end
        end
    elseif (name == "Return" or name == "Keypad Enter") and not is_repeat then
        ctx.next("task2")
    end
end

s.on_focus_changed = function()
    window:invalidate(ui.dirty(FIELD, 4))
end

record()
return s
