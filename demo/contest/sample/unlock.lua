-- The door to task 3: its screen and data are in the sealed archive
-- task3.bin beside the program. The passphrase typed here becomes a key
-- (key_from_passphrase) that mounts the archive (try_chain_vfs_encrypted);
-- a wrong one, or a damaged archive, shakes the field.

local ctx = ...
local ui, window = ctx.ui, ctx.window

local ARCHIVE = "task3.bin"
local SHAKE_MS = 450
local FIELD = {x = 200, y = 300, w = 400, h = 64}
local MESSAGE = {x = 60, y = 380, w = 680, h = 40}

local field = ctx.module("sample/textfield.lua", ui)(FIELD, 24, true)
local s = {name = "unlock", shade = 0.55, focus = 0, has_content = true,
           header = {step = "TASK 3 OF 3", title = "Locked"}}
local message, message_colour
local shake   -- {id, offset} while the field shakes

local function shake_rect()
    return ui.dirty(FIELD, 30)
end

local function stop_shaking()
    if shake then
        window:cancel_animation_timer(shake.id)
        shake = nil
        window:invalidate(shake_rect())
    end
end

local function start_shaking()
    stop_shaking()
    local this = {offset = 0}
    shake = this
    this.id = window:start_animation_timer(SHAKE_MS,
        function(t)
            this.offset = math.sin(t * math.pi * 6) * (1 - t) * 16
            window:invalidate(shake_rect())
        end,
        function(reason)
            Log.info("Unlock: the shake " .. reason)
            -- canceled: whoever canceled it redraws (or the window is closing)
            if shake == this and reason ~= "canceled" then
                shake = nil
                window:invalidate(shake_rect())
            end
        end)
end

local function say(text, colour)
    message, message_colour = text, colour
    window:invalidate(ui.dirty(MESSAGE, 2))
end

local function try_password()
    if #field.chars == 0 then return end
    if not application:is_data_file_available(ARCHIVE) then
        Log.warning("Unlock: " .. ARCHIVE .. " is not beside the program")
        say(ARCHIVE .. " is not beside the program: ask the organisers.", ui.colours.alarm)
        return
    end
    local key = application:key_from_passphrase(field.text())
    local ok, mounted = pcall(application.try_chain_vfs_encrypted, application, ARCHIVE, key)
    field.clear()
    if ok and mounted then
        Log.info("Unlock: " .. ARCHIVE .. " is mounted")
        say("Unlocked.", ui.colours.aurora)
        ctx.next("unlock")
    else
        Log.info("Unlock: that password does not open " .. ARCHIVE)
        say("That password does not open task 3. Try again.", ui.colours.amber)
        start_shaking()
    end
end

ctx.task_buttons(s, "unlock", true, "Open", function() return #field.chars > 0 end)
s.buttons[2].action = try_password

s.content_rect = function() return shake_rect() end

-- A padlock drawn with paths: a shackle over a rounded body.
local function padlock(cr, cx, cy)
    cr:new_path()
    cr:set_line_width(9)
    cr:arc(cx, cy - 18, 22, math.pi, 0)
    cr:line_to(cx + 22, cy)
    cr:move_to(cx - 22, cy)
    cr:line_to(cx - 22, cy - 18)
    ui.set_colour(cr, ui.colours.soft)
    cr:stroke()
    ui.rounded_rect(cr, cx - 36, cy - 4, 72, 56, 10)
    local body = Cairo.pattern_create_linear(0, cy - 4, 0, cy + 52)
    body:add_color_stop_rgb(0, 1.00, 0.82, 0.42)
    body:add_color_stop_rgb(1, 0.80, 0.52, 0.18)
    cr:set_source(body)
    cr:fill()
    cr:new_sub_path()
    cr:arc(cx, cy + 18, 7, 0, 2 * math.pi)
    cr:rectangle(cx - 3, cy + 20, 6, 16)
    cr:set_source_rgb(0.25, 0.16, 0.06)
    cr:fill()
end

s.draw = function(cr)
    padlock(cr, ui.W / 2, 130)
    ui.text(cr, "Task 3 is locked", ui.W / 2, 226, 26, "heading", ui.colours.ink, "centre")
    ui.text(cr, "Type the password the organisers give you and press Return.", ui.W / 2, 258, 16,
            "body", ui.colours.soft, "centre")
    field.draw(cr, s.focus == 0 and ui.colours.aurora or ui.colours.dim, shake and shake.offset or 0,
               "password")
    if message then
        ui.text(cr, message, ui.W / 2, MESSAGE.y + 26, 17, "body_bold", message_colour, "centre")
    end
    ui.text(cr, "This sample's password is Aurora+2015 (demo/task3.pw).", ui.W / 2, 470, 14, "body",
            ui.colours.dim, "centre")
end

local function edited()
    stop_shaking()
    window:invalidate(shake_rect())
    window:invalidate(ui.dirty(s.buttons[2]))
end

s.on_text = function(text)
    if field.insert(text) > 0 then edited() end
end

s.on_key = function(name, shift, ctrl, is_repeat)
    if name == "Backspace" then
        if field.backspace() then edited() end
    elseif ctrl and name == "V" and application:has_clipboard_text() then
        if field.insert(application:get_clipboard_text() or "") > 0 then edited() end
    elseif (name == "Return" or name == "Keypad Enter") and not is_repeat then
        try_password()
    end
end

s.on_focus_changed = function()
    window:invalidate(shake_rect())
end

s.on_enter = function()
    message = nil
end

s.on_leave = function()
    stop_shaking()
end

return s
