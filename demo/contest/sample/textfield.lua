-- A one-line text field for typed and pasted text, kept as a list of
-- UTF-8 characters. Called with the ui helpers; returns the constructor
-- new_field(rect, max_characters, masked).

local ui = ...

-- The characters of a text, each a string of 1 to 4 bytes. Bytes that
-- cannot start a character, and characters cut short, are left out, and
-- so are control characters (a pasted line break becomes a space).
local function characters(text)
    local list = {}
    local i = 1
    while i <= #text do
        local ok, n = pcall(application.utf8_codepoint_byte_count, text:byte(i))
        if not ok then
            i = i + 1
        else
            local ch = text:sub(i, i + n - 1)
            local whole = #ch == n
            for k = 2, #ch do
                local b = ch:byte(k)
                if b < 0x80 or b > 0xBF then whole = false end
            end
            if not whole then
                i = i + 1
            else
                if n == 1 and (ch:byte() < 32 or ch:byte() == 127) then
                    if ch == "\n" or ch == "\t" then list[#list + 1] = " " end
                else
                    list[#list + 1] = ch
                end
                i = i + n
            end
        end
    end
    return list
end

return function(rect, max_characters, masked)
    local field = {chars = {}}

    function field.text()
        return table.concat(field.chars)
    end

    -- Adds the text's characters at the end, as many as fit; returns how
    -- many were added.
    function field.insert(text)
        local added = 0
        for _, ch in ipairs(characters(text)) do
            if #field.chars >= max_characters then break end
            field.chars[#field.chars + 1] = ch
            added = added + 1
        end
        return added
    end

    function field.backspace()
        if #field.chars == 0 then return false end
        field.chars[#field.chars] = nil
        return true
    end

    function field.clear()
        field.chars = {}
    end

    -- Draws the field at its place moved by dx; edge is the outline's colour.
    function field.draw(cr, edge, dx, placeholder)
        local r = rect
        local x = r.x + (dx or 0)
        ui.rounded_rect(cr, x, r.y, r.w, r.h, 12)
        ui.set_colour(cr, {0.02, 0.05, 0.10}, 0.92)
        cr:fill_preserve()
        cr:set_line_width(2)
        ui.set_colour(cr, edge)
        cr:stroke()

        local shown = masked and string.rep("\226\128\162", #field.chars) or field.text()
        cr:save()
        cr:rectangle(x + 8, r.y, r.w - 16, r.h)
        cr:clip()
        ui.font(cr, "body", 26)
        local width = cr:text_extents(shown).x_advance
        -- a long text scrolls so that its end, where the caret is, shows
        local tx = math.min(x + 18, x + r.w - 22 - width)
        local baseline = r.y + r.h / 2 + 9
        if #field.chars == 0 and placeholder then
            ui.text(cr, placeholder, x + 18, baseline, 20, "body", ui.colours.dim)
            tx = x + 18
        else
            ui.set_colour(cr, ui.colours.ink)
            cr:move_to(tx, baseline)
            cr:show_text(shown)
        end
        -- the caret, steady so that a screenshot does not depend on the moment
        local cx = (#field.chars == 0) and x + 16 or tx + width + 3
        cr:rectangle(cx, r.y + 14, 2, r.h - 28)
        ui.set_colour(cr, ui.colours.aurora)
        cr:fill()
        cr:restore()
    end

    return field
end
