// Custom fonts from file bytes, in a fontconfig world that knows no system
// fonts: a family draws only once its file is registered. The TTF files come
// from fonts-dejavu-core at test time.
#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "CustomFont.h"
#include "TestSupport.h"

namespace {

const char* const DEJAVU_DIR = "/usr/share/fonts/truetype/dejavu/";

// Set before anything in this program starts fontconfig.
struct EmptyFontconfig {
    TempDir dir;
    EmptyFontconfig() {
        write_file(dir.file("fonts.conf"),
                   "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                   "<fontconfig><cachedir>" + dir.file("cache") + "</cachedir></fontconfig>\n");
        setenv("FONTCONFIG_FILE", dir.file("fonts.conf").c_str(), 1);
    }
};
const EmptyFontconfig EMPTY_FONTCONFIG;

// Registered fonts live as long as the process; freeing fontconfig and
// cairo's font caches at the end lets the leak checker see what is left.
class ReleaseFonts : public testing::Environment {
public:
    void TearDown() override {
        cairo_debug_reset_static_data();
        FcFini();
    }
};
testing::Environment* const RELEASE_FONTS = testing::AddGlobalTestEnvironment(new ReleaseFonts);

std::string dejavu(const char* file) {
    std::string bytes = read_file(std::string(DEJAVU_DIR) + file);
    EXPECT_FALSE(bytes.empty()) << "fonts-dejavu-core is missing " << file;
    return bytes;
}

bool register_bytes(const char* name, const char* stored_name, const std::string& bytes) {
    ArchiveFile file;
    file.name = stored_name;
    file.data = reinterpret_cast<const uint8_t*>(bytes.data());
    file.size = uint32_t(bytes.size());
    return register_font_memory(name, file);
}

struct Drawn {
    std::string family;    // of the FreeType face cairo drew with
    double width = 0;      // text extents of the sample
    double narrow = 0;     // advance of "iiii"
    double wide = 0;       // advance of "WWWW"
    long ink = 0;          // sum of the alpha of every pixel drawn
};

Drawn draw_sample(cairo_font_face_t* face) {
    Drawn drawn;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 200, 40);
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, 20);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, "Hamburgefonstiv", &extents);
    drawn.width = extents.width;
    cairo_text_extents(cr, "iiii", &extents);
    drawn.narrow = extents.x_advance;
    cairo_text_extents(cr, "WWWW", &extents);
    drawn.wide = extents.x_advance;
    cairo_move_to(cr, 2, 30);
    cairo_show_text(cr, "Hamburgefonstiv");
    cairo_surface_flush(surface);
    const uint8_t* data = cairo_image_surface_get_data(surface);
    for (int i = 0; i < cairo_image_surface_get_stride(surface) * 40; ++i)
        drawn.ink += data[i];
    cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);
    if (FT_Face ft = cairo_ft_scaled_font_lock_face(scaled)) {
        drawn.family = ft->family_name ? ft->family_name : "";
        cairo_ft_scaled_font_unlock_face(scaled);
    }
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return drawn;
}

// One story, in order: registrations last for the whole process.
TEST(CustomFont, FamilyDrawsOnlyAfterItsFileIsRegistered) {
    ensure_test_log();
    std::string log = capture_log([] { EXPECT_EQ(create_font_face("DejaVu Sans Mono"), nullptr); });
    EXPECT_FALSE(lines_containing(log, "No font matches 'DejaVu Sans Mono'").empty()) << log;

    log = capture_log([] { EXPECT_TRUE(register_bytes("serif", "fonts/DejaVuSerif.ttf", dejavu("DejaVuSerif.ttf"))); });
    EXPECT_FALSE(lines_containing(log, "Registered custom font 'serif' -> 'fonts/DejaVuSerif.ttf'").empty()) << log;

    // Not yet registered: the registered serif face stands in.
    cairo_font_face_t* fallback = create_font_face("DejaVu Sans Mono");
    ASSERT_NE(fallback, nullptr);
    Drawn before = draw_sample(fallback);
    cairo_font_face_destroy(fallback);
    EXPECT_EQ(before.family, "DejaVu Serif");
    EXPECT_GT(before.ink, 0);

    EXPECT_TRUE(register_bytes("mono", "DejaVuSansMono.ttf", dejavu("DejaVuSansMono.ttf")));
    cairo_font_face_t* face = create_font_face("DejaVu Sans Mono");
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(cairo_font_face_get_type(face), CAIRO_FONT_TYPE_FT);
    Drawn after = draw_sample(face);
    cairo_font_face_destroy(face);
    EXPECT_EQ(after.family, "DejaVu Sans Mono");
    EXPECT_GT(after.ink, 0);
    EXPECT_NE(after.ink, before.ink);
    EXPECT_NE(after.width, before.width);
    EXPECT_DOUBLE_EQ(after.narrow, after.wide);  // monospaced
    EXPECT_LT(before.narrow, before.wide);

    // Registering the same bytes again hands them over again.
    EXPECT_TRUE(register_bytes("mono again", "DejaVuSansMono.ttf", dejavu("DejaVuSansMono.ttf")));
}

TEST(CustomFont, BytesThatHoldNoFontAreRefused) {
    std::string random;
    srand(3);
    for (int i = 0; i < 5000; ++i)
        random.push_back(char(rand()));
    std::string ttf = dejavu("DejaVuSans.ttf");
    struct Case {
        const char* what;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"random bytes", random},
        {"empty", ""},
        {"a font cut after its table directory", ttf.substr(0, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log = capture_log([&] { EXPECT_FALSE(register_bytes("junk", "junk.ttf", c.bytes)); });
        bool reported = !lines_containing(log, "No fonts registered: 'junk' -> 'junk.ttf'").empty() ||
                        !lines_containing(log, "Font registration failed: 'junk' -> 'junk.ttf'").empty();
        EXPECT_TRUE(reported) << log;
    }
}

TEST(CustomFont, FamilyNamesUpTo31Utf16Units) {
    EXPECT_TRUE(register_bytes("sans", "DejaVuSans.ttf", dejavu("DejaVuSans.ttf")));
    struct Case {
        std::string family;
        bool made;
    };
    std::string a_umlaut = "\xC3\xA4";  // two bytes, one unit
    std::string umlauts31, umlauts32;
    for (int i = 0; i < 31; ++i)
        umlauts31 += a_umlaut;
    umlauts32 = umlauts31 + a_umlaut;
    const std::vector<Case> cases = {
        {"DejaVu Sans", true},
        {"No Such Family", true},  // no check that the family exists
        {std::string(31, 'x'), true},
        {std::string(32, 'x'), false},
        {umlauts31, true},
        {umlauts32, false},
        {std::string(15, 'x') + "\xF0\x9F\x98\x80", true},  // a pair of units: 17
        {std::string(30, 'x') + "\xF0\x9F\x98\x80", false},
        {"Deja\xC0Vu", false},
    };
    for (const Case& c : cases) {
        cairo_font_face_t* face = create_font_face(c.family.c_str());
        EXPECT_EQ(face != nullptr, c.made) << c.family;
        if (face)
            cairo_font_face_destroy(face);
    }
}

TEST(CustomFontScript, PreregisterAndLoad) {
    std::string random(3000, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = char(i * 7919 >> 4);
    ScriptHost host({}, {{"fonts/DejaVuSansMono.ttf", dejavu("DejaVuSansMono.ttf")}, {"junk.ttf", random}});
    struct Case {
        const char* code;
        const char* result;  // or the error
    };
    const std::vector<Case> cases = {
        {"return application:preregister_font_file('Mono', 'missing.ttf')", "Could not open file missing.ttf"},
        {"return application:preregister_font_file('junk', 'junk.ttf')", "Could not register font 'junk'"},
        {"return application:preregister_font_file('Mono')", "bad argument #2 to 'preregister_font_file'"},
        {"return select('#', application:preregister_font_file('Mono', 'fonts/DejaVuSansMono.ttf'))", "0"},
        {"return application:load_custom_font('DejaVu Sans Mono', 'missing.ttf')", "Could not open file missing.ttf"},
        {"return application:load_custom_font('DejaVu Sans Mono', 'fonts/DejaVuSansMono.ttf'):get_type()", "ft"},
        // The file only has to exist; the family is looked up by name.
        {"return application:load_custom_font('Never Registered', 'junk.ttf'):get_type()", "ft"},
        {"return application:load_custom_font(string.rep('x', 32), 'junk.ttf')",
         "Could not load font 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'"},
    };
    for (const Case& c : cases) {
        std::string result = host.eval(c.code);
        EXPECT_NE(result.find(c.result), std::string::npos) << c.code << ": " << result;
    }
}

// The real runtime over an archive packed by talvik-pack, in a fontconfig
// world of its own that knows no fonts: the family cannot be drawn before
// its file is registered, and draws monospaced after.
TEST(CustomFontRuntime, ArchiveFontDrawsAfterRegistration) {
    const char* script = R"(
        local function draw(face)
            local surface = Cairo.image_surface_create("a8", 200, 40)
            local cr = Cairo.context_create(surface)
            cr:set_font_face(face)
            cr:set_font_size(20)
            local narrow, wide = cr:text_extents("iiii"), cr:text_extents("WWWW")
            cr:move_to(2, 30)
            cr:show_text("Hamburgefonstiv")
            surface:flush()
            local data = surface:get_data()
            local ink = 0
            for i = 1, #data do ink = ink + data:byte(i) end
            return string.format("%.3f %.3f %s", narrow.x_advance, wide.x_advance, ink > 0 and "ink" or "blank")
        end
        function setup()
            local ok, message = pcall(application.load_custom_font, application, "DejaVu Sans Mono", "fonts/mono.ttf")
            Log.info("before: " .. tostring(ok) .. " " .. tostring(message))
            application:preregister_font_file("mono", "fonts/mono.ttf")
            Log.info("after: " .. draw(application:load_custom_font("DejaVu Sans Mono", "fonts/mono.ttf")))
        end
    )";
    RuntimeFolder runtime;
    pack_archive({{"Talvik_main.lua", script}, {"fonts/mono.ttf", dejavu("DejaVuSansMono.ttf")}},
                 runtime.file("data_base.bin"));
    // The runtime never closes its scripting state, so the registered font's
    // fontconfig pattern is alive at exit; fontconfig links its parts by
    // offsets, which the sanitizer build's leak checker cannot follow.
    std::string suppressions = EMPTY_FONTCONFIG.dir.file("lsan.supp");
    write_file(suppressions, "leak:libfontconfig.so\n");
    RunResult result = runtime.run({}, {"FONTCONFIG_FILE=" + EMPTY_FONTCONFIG.dir.file("fonts.conf"),
                                        "LSAN_OPTIONS=suppressions=" + suppressions});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(lines_containing(result.output, "before: false").size(), 1u) << result.output;
    EXPECT_EQ(lines_containing(result.output, "Could not load font 'DejaVu Sans Mono'").size(), 1u) << result.output;
    std::vector<std::string> after = lines_containing(result.output, "after: ");
    ASSERT_EQ(after.size(), 1u) << result.output;
    double narrow = 0, wide = 0;
    char ink[8] = {};
    ASSERT_EQ(sscanf(after[0].substr(after[0].find("after: ")).c_str(), "after: %lf %lf %7s", &narrow, &wide, ink), 3);
    EXPECT_GT(narrow, 0);
    EXPECT_EQ(narrow, wide);
    EXPECT_STREQ(ink, "ink");
}

}  // namespace
