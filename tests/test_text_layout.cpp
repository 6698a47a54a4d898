// cr:text_layout and cr:show_text_layout: line breaking, alignment, line
// spacing, shaping, and what they draw.
#include "tests/test_cairo_support.h"

namespace {

// Every case starts on a fresh 400x200 canvas in DejaVu Sans 20; w(text)
// is show_text's advance, lines(layout) the texts of its lines joined by |.
const char* const TEXT_LAYOUT_PRELUDE = R"lua(
s, cr = canvas(400, 200)
cr:select_font_face("DejaVu Sans")
cr:set_font_size(20)
function w(text) return cr:text_extents(text).x_advance end
function lines(l)
  local t = {}
  for i, line in ipairs(l.lines) do t[i] = line.text end
  return table.concat(t, "|")
end
function near(a, b) return math.abs(a - b) < 1e-6 end
)lua";

// The base class sets up first because the prelude calls canvas(), which it does not define
// itself. The prelude's globals stay in the Lua state, so the run() and eval() calls of a test can
// use them.
class TextLayout : public CairoTest {
protected:
    void SetUp() override {
        CairoTest::SetUp();
        run(TEXT_LAYOUT_PRELUDE);
    }
};

// code is a Lua chunk that has to return a value; eval() gives it back as text, so numbers are
// expected as their digits and comparisons go through tostring(). In AlignsAndSpacesLines an empty
// expected marks a result worked out at run time.
struct LayoutCase {
    const char* what;
    const char* code;  // returns a text to compare
    const char* expected;
};

// Widths are measured with w() in the same font, so a row says how many letters fit, whatever the
// advances are. With room for abcd and half a unit of slack, ten letters break into 4, 4 and 2.
TEST_F(TextLayout, BreaksLinesWhereTheRulesSay) {
    // The doubled backslashes leave the escapes to Lua, where 204 and 129 are decimal: the bytes
    // CC 81 of a combining acute accent. Where a count and texts are joined, 1 is one line without
    // text, and 10 is one line, no text and width 0. In the row of first and last bytes, ab is
    // 1-2, the space at 3 belongs to no line, cd is 4-5, the newline is 6 and ef is 7-8.
    const LayoutCase cases[] = {
        {"no width, no wrapping", "return lines(cr:text_layout('one two three four five six seven eight'))",
         "one two three four five six seven eight"},
        {"wraps at spaces", "return lines(cr:text_layout('aaa bbb ccc', {width = w('aaa bbb') + 1}))", "aaa bbb|ccc"},
        {"a word just fitting stays", "return lines(cr:text_layout('aaa bbb', {width = w('aaa bbb')}))", "aaa bbb"},
        {"newline always breaks", "return lines(cr:text_layout('a\\nb', {width = 300}))", "a|b"},
        {"an empty line between", "return lines(cr:text_layout('a\\n\\nb'))", "a||b"},
        {"a newline at the end", "return lines(cr:text_layout('a\\n'))", "a|"},
        {"CR LF is one newline", "return lines(cr:text_layout('a\\r\\nb'))", "a|b"},
        {"empty text is one empty line", "local l = cr:text_layout('') return #l.lines .. lines(l)", "1"},
        {"after a hyphen", "return lines(cr:text_layout('well-known', {width = w('well-known') - 1}))", "well-|known"},
        {"a leading hyphen is no break", "return lines(cr:text_layout('-5 -6', {width = w('-5') + 1}))", "-5|-6"},
        {"a word wider than the width", "return lines(cr:text_layout('abcdefghij', {width = w('abcd') + 0.5}))",
         "abcd|efgh|ij"},
        {"the rest of a long word goes on",
         "return lines(cr:text_layout('ab abcdefgh c', {width = w('abcdef') + 0.5}))", "ab|abcdef|gh c"},
        {"at least one character a line", "return lines(cr:text_layout('WW', {width = 1}))", "W|W"},
        {"spaces where lines wrap vanish", "return lines(cr:text_layout('aaa     bbb', {width = w('aaa  ')}))",
         "aaa|bbb"},
        {"leading spaces stay", "return lines(cr:text_layout('  aaa'))", "  aaa"},
        {"trailing spaces do not count",
         "local l = cr:text_layout('aaa   ') return tostring(near(l.width, w('aaa')) and l.lines[1].text == 'aaa')",
         "true"},
        {"a line of spaces is empty", "local l = cr:text_layout('   ') return #l.lines .. lines(l) .. l.width", "10"},
        {"UTF-8 never split", "return lines(cr:text_layout('ääääää', {width = w('ää') + 0.5}))", "ää|ää|ää"},
        {"a mark stays with its letter",
         "return lines(cr:text_layout('e\\204\\129e\\204\\129e\\204\\129', {width = w('e') + 0.5}))",
         "e\xcc\x81|e\xcc\x81|e\xcc\x81"},
        {"bytes that are not UTF-8", "return lines(cr:text_layout('\\255\\254 ab'))", "\xff\xfe ab"},
        {"first and last bytes",
         "local l = cr:text_layout('ab cd\\nef', {width = w('ab c')}) local t = {} "
         "for _, line in ipairs(l.lines) do t[#t + 1] = line.first .. '-' .. line.last end "
         "return table.concat(t, ' ')",
         "1-2 4-5 7-8"},
        {"first and last give the text",
         "local text = 'Hyvää päivää, maailma! Tere hommikust.' local l = cr:text_layout(text, {width = 120}) "
         "for _, line in ipairs(l.lines) do if text:sub(line.first, line.last) ~= line.text then return line.text end "
         "end return #l.lines > 2",
         "true"},
    };
    for (const LayoutCase& c : cases)
        EXPECT_EQ(eval(c.code), c.expected) << c.what << ": " << c.code;
}

// A line's x is its left edge inside the layout: centred in 300 it is half of what the text leaves
// free. Without a width, the widest line takes the place of the 300.
TEST_F(TextLayout, AlignsAndSpacesLines) {
    // In the first justified row, the x of the last glyph plus the advance of c must reach the
    // line's right edge, so the 5 spare units have to move the glyphs and not just the reported
    // width. In the spacing row the factor counts for the last line too: three lines at 1.5 give
    // 4.5 font heights.
    const LayoutCase cases[] = {
        {"left starts at 0", "local l = cr:text_layout('aa bbbb', {width = 300}) return l.lines[1].x", "0"},
        {"center",
         "local l = cr:text_layout('aa', {width = 300, align = 'center'}) "
         "return tostring(near(l.lines[1].x, (300 - w('aa')) / 2))",
         "true"},
        {"right",
         "local l = cr:text_layout('aa', {width = 300, align = 'right'}) "
         "return tostring(near(l.lines[1].x + l.lines[1].width, 300))",
         "true"},
        {"without a width, within the widest line",
         "local l = cr:text_layout('a\\nbbbb', {align = 'right'}) "
         "return tostring(near(l.lines[1].x + l.lines[1].width, w('bbbb')) and l.lines[2].x == 0)",
         "true"},
        {"justified lines fill the width, the last one is left alone",
         "local l = cr:text_layout('aa bb cc dd ee ff', {width = w('aa bb cc') + 5, align = 'justify'}) "
         "local g = l.lines[1].glyphs local last = g[#g] "
         "return l.lines[1].width .. ' ' .. tostring(near(last[2] + w('c'), l.lines[1].width)) .. ' ' .. "
         "tostring(near(l.lines[2].width, w('dd ee ff')) and l.lines[2].x == 0)",
         ""},
        {"a justified paragraph's last line, before a newline",
         "local l = cr:text_layout('aa bb\\ncc', {width = 200, align = 'justify'}) "
         "return tostring(near(l.lines[1].width, w('aa bb')))",
         "true"},
        {"one word is not justified",
         "local l = cr:text_layout('aaaa bbbb', {width = w('aaaa') + 2, align = 'justify'}) "
         "return tostring(near(l.lines[1].width, w('aaaa')))",
         "true"},
        {"line spacing is a factor of the font's height",
         "local h = cr:font_extents().height local l = cr:text_layout('a\\nb\\nc', {line_spacing = 1.5}) "
         "return tostring(near(l.lines[2].y - l.lines[1].y, 1.5 * h) and near(l.height, 4.5 * h))",
         "true"},
        {"the first baseline is the ascent below the top",
         "return tostring(near(cr:text_layout('a').lines[1].y, cr:font_extents().ascent))", "true"},
        {"the layout's width is its widest line's",
         "return tostring(near(cr:text_layout('aa\\nbbbb\\nc', {width = 300}).width, w('bbbb')))", "true"},
    };
    for (const LayoutCase& c : cases) {
        std::string expected = c.expected;
        // The comma keeps both calls under the if, in this order, since the eval reads the jw that
        // the run sets. Lua writes the width as text on both sides, so the digits agree.
        if (expected.empty())  // justified: the width given, the glyphs out to it, the last line as it is
            run("jw = w('aa bb cc') + 5"), expected = eval("return jw") + " true true";
        EXPECT_EQ(eval(c.code), expected) << c.what << ": " << c.code;
    }
}

// Shaping applies the font's kerning, which show_text and text_extents do
// not; a text without kerning pairs measures as they say.
TEST_F(TextLayout, KerningPairsComeOutNarrower) {
    EXPECT_EQ(eval("return tostring(cr:text_layout('AV').width < w('AV') - 0.5)"), "true");
    EXPECT_EQ(eval("return tostring(cr:text_layout('To').width < w('To'))"), "true");
    // With no pair to kern the width must stay as it was, so the narrower results above come from
    // kerning and not from a general shrinking.
    EXPECT_EQ(eval("return tostring(near(cr:text_layout('HHmm').width, w('HHmm')))"), "true");
    // The comparisons above rest on this: if text_extents kerned too, AV would measure less than A
    // and V apart.
    EXPECT_EQ(eval("return cr:text_extents('AV').x_advance == w('A') + w('V')"), "true");
}

// Glyph positions of a text without kerning pairs are show_text's: the
// pixels drawn at the same baseline are the same.
TEST_F(TextLayout, DrawsWhatShowTextDraws) {
    // show_text takes the current point as the baseline, show_text_layout as the layout's top
    // left, so the second canvas starts higher by the first line's y to put both baselines at 30.
    // The x of 10.25 lies off the pixel grid, so fractional positions are compared too.
    run(R"(
        t, tcr = canvas(200, 60)
        tcr:select_font_face("DejaVu Sans")
        tcr:set_font_size(20)
        tcr:set_source_rgb(1, 1, 1)
        tcr:move_to(10.25, 30)
        tcr:show_text("Hamlet")
        l = tcr:text_layout("Hamlet")
        u, ucr = canvas(200, 60)
        ucr:select_font_face("DejaVu Sans")
        ucr:set_font_size(20)
        ucr:set_source_rgb(1, 1, 1)
        ucr:move_to(10.25, 30 - l.lines[1].y)
        ucr:show_text_layout(l)
        t:flush() u:flush()
        same, lit = true, 0
        for y = 0, 59 do for x = 0, 199 do
            if px(t, x, y) ~= px(u, x, y) then same = false end
            if px(u, x, y) ~= "00000000" then lit = lit + 1 end
        end end
        cx, cy = ucr:get_current_point()
    )");
    // Two blank canvases would also be the same, hence the count of lit pixels.
    EXPECT_EQ(eval("return tostring(same) .. ' ' .. tostring(lit > 100)"), "true true");
    // The current point stays at the layout's top left.
    EXPECT_EQ(eval("return cx .. ' ' .. cy"), "10.25 " + eval("return 30 - l.lines[1].y"));
}

// Lines drawn where the layout says: the second line of a centred layout
// lights pixels only around its own centre and baseline.
TEST_F(TextLayout, DrawsEachLineInItsPlace) {
    // lit() counts pixels with a non-zero alpha, end row and column included. Lua strings count
    // from 1 and alpha is the last of a pixel's four bytes on a little-endian machine, hence the +
    // 4: pixel x = 2 in row 0 is bytes 9 to 12. The data is fetched after drawing and flushing, as
    // cairo asks before direct access. The spacing of 2 leaves an empty band for the last check.
    run(R"(
        cr:set_source_rgb(1, 1, 1)
        l = cr:text_layout("WWWWWW\nI", {width = 300, align = "center", line_spacing = 2})
        cr:move_to(50, 20)
        cr:show_text_layout(l)
        s:flush()
        data, stride = s:get_data()
        function lit(x1, y1, x2, y2)
            local n = 0
            for y = y1, y2 do for x = x1, x2 do
                if data:byte(y * stride + x * 4 + 4) ~= 0 then n = n + 1 end
            end end
            return n
        end
        second_top = math.floor(20 + l.lines[2].y - cr:font_extents().ascent)
        second_bottom = math.ceil(20 + l.lines[2].y)
    )");
    // The "I" is a few pixels wide around x = 50 + 150.
    EXPECT_EQ(eval("return tostring(lit(190, second_top, 210, second_bottom) > 10)"), "true");
    EXPECT_EQ(eval("return lit(50, second_top, 185, second_bottom) + lit(215, second_top, 399, second_bottom)"), "0");
    // Nothing between the lines.
    EXPECT_EQ(eval("return lit(0, math.ceil(20 + l.lines[1].y + cr:font_extents().descent) + 1, 399, second_top - 1)"),
              "0");
}

// A user font has no FreeType face: its glyphs come from its own
// callbacks, as show_text takes them.
TEST_F(TextLayout, UserFontsLayOutThroughTheirCallbacks) {
    // Advances are in units of the font size: at 20 a letter takes 0.75 * 20 = 15 and a space 5.
    // ab cd is then 4 * 15 + 5 = 65, just inside the width of 65.5, while another space and ef
    // would need 100, so ef wraps.
    run(R"(
        face = Cairo.user_font_face_create({
            render_glyph = function(font, glyph, gcr, extents)
                gcr:rectangle(0, -0.5, 0.5, 0.5) gcr:fill()
                extents.x_advance = glyph == 32 and 0.25 or 0.75
            end,
            unicode_to_glyph = function(font, codepoint) return codepoint end,
        })
        cr:set_font_face(face)
        cr:set_font_size(20)
        l = cr:text_layout("ab cd ef", {width = w("ab cd") + 0.5})
    )");
    EXPECT_EQ(eval("return lines(l)"), "ab cd|ef");
    EXPECT_EQ(eval("return tostring(near(l.lines[1].width, w('ab cd')))"), "true");
    // The space inside the line has a glyph too, which makes five; unicode_to_glyph returns the
    // code point itself, so a is 97.
    EXPECT_EQ(eval("return #l.lines[1].glyphs .. ' ' .. l.lines[1].glyphs[1][1]"), "5 97");
    // A combining mark stays with its letter here too.
    EXPECT_EQ(eval("return lines(cr:text_layout('ae\\204\\129', {width = w('a') + 0.5}))"), "a|e\xcc\x81");
}

// Option names are checked, so a misspelled width cannot quietly turn wrapping off. 0/0 is NaN,
// which is neither above nor below 0: a mere test for width <= 0 would let it through.
TEST_F(TextLayout, RefusesBadOptionsAndLayouts) {
    // The bad layouts go one level deeper each time, from missing lines down to a glyph of two
    // numbers where index, x and y are needed.
    expect_errors(
        host, {
                  {"cr:text_layout('a', {widht = 10})", "unknown option widht"},
                  {"cr:text_layout('a', {[1] = 10})", "unknown option 1"},
                  {"cr:text_layout('a', {width = -1})", "width must be a positive number"},
                  {"cr:text_layout('a', {width = 0/0})", "width must be a positive number"},
                  {"cr:text_layout('a', {width = 'x'})", "width must be a positive number"},
                  {"cr:text_layout('a', {line_spacing = 0})", "line_spacing must be a positive number"},
                  {"cr:text_layout('a', {align = 'centre'})", "align must be \"left\", \"center\""},
                  {"cr:text_layout('a', {align = 1})", "not 1"},
                  {"cr:text_layout('a', 5)", "table expected"},
                  {"cr:text_layout()", "string expected"},
                  {"cr:show_text_layout({})", "a text layout holds a table of lines"},
                  {"cr:show_text_layout({lines = {5}})", "line 1 of the text layout is not a table"},
                  {"cr:show_text_layout({lines = {{}}})", "line 1 of the text layout has no table of glyphs"},
                  {"cr:show_text_layout({lines = {{glyphs = {{1, 2}}}}})", "glyph 1 should contain exactly 3 numbers"},
              });
    // A layout that a script builds itself is drawn as given.
    run("cr:move_to(0, 0) cr:show_text_layout({lines = {{glyphs = {{36, 10, 20}}}}})");
}

}  // namespace

// A font from the archive is drawn by FreeType on every system, and shaped.
TEST(TextLayoutArchiveFont, KerningPairsComeOutNarrower) {
    // This host needs the font among its archive files, so the test does without the fixture and
    // runs the shared prelude itself before it calls canvas().
    ScriptHost host(
        {}, {{"DejaVuSans.ttf", read_file(std::string(TALVIK_SOURCE_DIR) + "/demo/contest/fonts/DejaVuSans.ttf")}});
    ASSERT_TRUE(host.run(CAIRO_TEST_PRELUDE)) << host.error();
    ASSERT_TRUE(host.run(R"(
        application:preregister_font_file("DejaVu Sans", "DejaVuSans.ttf")
        s, cr = canvas(100, 50)
        cr:set_font_face(application:load_custom_font("DejaVu Sans", "DejaVuSans.ttf"))
        cr:set_font_size(20)
    )")) << host.error();
    // With another font backend the widths below would say nothing about FreeType.
    EXPECT_EQ(host.eval("return cr:get_scaled_font():get_type()"), "ft");
    EXPECT_EQ(host.eval("return tostring(cr:text_layout('AV').width < cr:text_extents('AV').x_advance - 0.5)"), "true");
    // Exact equality, without the tolerance of near(): unkerned advances must add up to the
    // identical number.
    EXPECT_EQ(host.eval("return tostring(cr:text_layout('HHmm').width == cr:text_extents('HHmm').x_advance)"), "true");
}
