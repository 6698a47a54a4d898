// Custom fonts from file bytes, in a fontconfig world that knows no system
// fonts: a family draws only once its file is registered. The TTF files come
// from fonts-dejavu-core at test time.
// Linux only: fontconfig and FreeType faces (test_font_windows.cpp is the
// Windows one).
#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "host/CustomFont.h"
#include "tests/support/FontTestSupport.h"
#include "tests/support/FailingCryptoMemory.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

const char* const DEJAVU_DIR = "/usr/share/fonts/truetype/dejavu/";

// Set before anything in this program starts fontconfig.
struct EmptyFontconfig {
    TempDir dir;
    EmptyFontconfig() {
        write_file(dir.file("fonts.conf"),
                   "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                   "<fontconfig><cachedir>" +
                       dir.file("cache") + "</cachedir></fontconfig>\n");
        setenv("FONTCONFIG_FILE", dir.file("fonts.conf").c_str(), 1);
    }
};
const EmptyFontconfig EMPTY_FONTCONFIG;

// Fonts start before the first test, as the runtime starts them before its
// scripts. Registered fonts and their faces live as long as the process.
class StartFonts : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(init_custom_fonts()); }
};
testing::Environment* const START_FONTS = testing::AddGlobalTestEnvironment(new StartFonts);

std::string dejavu(const char* file) {
    std::string bytes = read_file(std::string(DEJAVU_DIR) + file);
    EXPECT_FALSE(bytes.empty()) << "fonts-dejavu-core is missing " << file;
    return bytes;
}

// The sample, with the FreeType face cairo drew it with.
struct Drawn : FontSample {
    std::string family;  // "DejaVu Serif"
    std::string style;   // "Book", "Bold"
};

Drawn draw_sample(cairo_font_face_t* face) {
    Drawn drawn;
    static_cast<FontSample&>(drawn) = draw_font_sample(face, "Hamburgefonstiv", 200, [&](cairo_t* cr) {
        cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr);
        if (FT_Face ft = cairo_ft_scaled_font_lock_face(scaled)) {
            drawn.family = ft->family_name ? ft->family_name : "";
            drawn.style = ft->style_name ? ft->style_name : "";
            cairo_ft_scaled_font_unlock_face(scaled);
        }
    });
    return drawn;
}

// One story, in order: registrations last for the whole process.
TEST(CustomFont, FamilyDrawsOnlyAfterItsFileIsRegistered) {
    ensure_test_log();
    std::string log = capture_log([] { EXPECT_EQ(create_font_face("DejaVu Sans Mono"), nullptr); });
    EXPECT_FALSE(lines_containing(log, "No font matches 'DejaVu Sans Mono'").empty()) << log;

    log = capture_log(
        [] { EXPECT_TRUE(register_font_bytes("serif", "fonts/DejaVuSerif.ttf", dejavu("DejaVuSerif.ttf"))); });
    EXPECT_FALSE(lines_containing(log, "Registered custom font 'serif' -> 'fonts/DejaVuSerif.ttf'").empty()) << log;

    // Not yet registered: the registered serif face stands in.
    cairo_font_face_t* fallback = create_font_face("DejaVu Sans Mono");
    ASSERT_NE(fallback, nullptr);
    Drawn before = draw_sample(fallback);
    cairo_font_face_destroy(fallback);
    EXPECT_EQ(before.family, "DejaVu Serif");
    EXPECT_GT(before.ink, 0);

    EXPECT_TRUE(register_font_bytes("mono", "DejaVuSansMono.ttf", dejavu("DejaVuSansMono.ttf")));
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

    // Registering the same bytes again is a no-op with the first answer.
    log =
        capture_log([] { EXPECT_TRUE(register_font_bytes("mono again", "again.ttf", dejavu("DejaVuSansMono.ttf"))); });
    EXPECT_FALSE(lines_containing(log, "Custom font 'mono again' -> 'again.ttf' is registered already").empty()) << log;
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
        {"a font cut in half", ttf.substr(0, ttf.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log = capture_log([&] { EXPECT_FALSE(register_font_bytes("junk", "junk.ttf", c.bytes)); });
        bool reported = !lines_containing(log, "No fonts registered: 'junk' -> 'junk.ttf'").empty() ||
                        !lines_containing(log, "Font registration failed: 'junk' -> 'junk.ttf'").empty();
        EXPECT_TRUE(reported) << log;
    }
    // FreeType opens a font whose tables are cut off; its family would be
    // the file's name.
    std::string log =
        capture_log([&] { EXPECT_FALSE(register_font_bytes("half", "half.ttf", ttf.substr(0, ttf.size() / 2))); });
    EXPECT_FALSE(lines_containing(log, "Could not load font half.ttf").empty()) << log;
    // No family is named after the file: the registered face stands in.
    EXPECT_TRUE(register_font_bytes("sans", "DejaVuSans.ttf", ttf));
    cairo_font_face_t* stand_in = create_font_face("half.ttf");
    ASSERT_NE(stand_in, nullptr);
    EXPECT_NE(draw_sample(stand_in).family, "half.ttf");
    cairo_font_face_destroy(stand_in);
}

// The faces of one family, registered out of order: a family name gives
// the upright face nearest to medium weight, a full name that face alone.
TEST(CustomFont, AFaceOfTheFamilyByWeightStyleAndFullName) {
    struct Case {
        const char* name;
        const char* style;
    };
    auto expect_styles = [](const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            cairo_font_face_t* face = create_font_face(c.name);
            ASSERT_NE(face, nullptr) << c.name;
            Drawn drawn = draw_sample(face);
            cairo_font_face_destroy(face);
            EXPECT_EQ(drawn.family, "DejaVu Serif") << c.name;
            EXPECT_EQ(drawn.style, c.style) << c.name;
        }
    };
    ASSERT_TRUE(register_font_bytes("italic", "DejaVuSerif-Italic.ttf", dejavu("DejaVuSerif-Italic.ttf")));
    ASSERT_TRUE(register_font_bytes("bold", "DejaVuSerif-Bold.ttf", dejavu("DejaVuSerif-Bold.ttf")));
    // Upright before weight: the bold face, not the italic of regular weight.
    expect_styles({{"DejaVu Serif", "Bold"}, {"DejaVu Serif Italic", "Italic"}});
    ASSERT_TRUE(register_font_bytes("book", "DejaVuSerif.ttf", dejavu("DejaVuSerif.ttf")));
    expect_styles({
        {"DejaVu Serif", "Book"},
        {"dejavu SERIF", "Book"},
        {"DejaVu Serif Bold", "Bold"},
        {"DejaVu Serif Italic", "Italic"},
    });
}

TEST(CustomFont, FamilyNamesUpTo31Utf16Units) {
    EXPECT_TRUE(register_font_bytes("sans", "DejaVuSans.ttf", dejavu("DejaVuSans.ttf")));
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
        {"Deja\xE0\x80\xA0Vu", false},      // an overlong space
        {"Deja\xED\xA0\x80Vu", false},      // a surrogate
        {"Deja\xF4\x90\x80\x80Vu", false},  // past U+10FFFF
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

// The font with another unitsPerEm in its head table: the same family
// drawn at another scale.
std::string with_units_per_em(std::string ttf, unsigned units) {
    size_t tables = size_t(uint8_t(ttf[4])) << 8 | uint8_t(ttf[5]);
    for (size_t i = 0; i < tables; ++i) {
        size_t entry = 12 + 16 * i;
        if (ttf.compare(entry, 4, "head") != 0)
            continue;
        size_t offset = 0;
        for (int b = 0; b < 4; ++b)
            offset = offset << 8 | uint8_t(ttf[entry + 8 + size_t(b)]);
        ttf[offset + 18] = char(units >> 8);
        ttf[offset + 19] = char(units);
        return ttf;
    }
    ADD_FAILURE() << "no head table";
    return ttf;
}

// A fontconfig world of its own with the real DejaVu Sans installed.
struct InstalledSans {
    TempDir dir;
    InstalledSans() {
        make_dirs(dir.file("fonts"));
        write_file(dir.file("fonts/DejaVuSans.ttf"), dejavu("DejaVuSans.ttf"));
        write_file(dir.file("fonts.conf"),
                   "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                   "<fontconfig><dir>" +
                       dir.file("fonts") + "</dir><cachedir>" + dir.file("cache") + "</cachedir></fontconfig>\n");
    }
};

// In the real runtime the archive's "DejaVu Sans" (a copy drawn twice as
// large) is drawn once registered, not the installed font of that family.
TEST(CustomFontRuntime, ArchiveFamilyWinsOverInstalledFont) {
    const char* script = R"(
        local function width()
            local surface = Cairo.image_surface_create("a8", 10, 10)
            local cr = Cairo.context_create(surface)
            cr:set_font_face(application:load_custom_font("DejaVu Sans", "fonts/sans.ttf"))
            cr:set_font_size(20)
            return cr:text_extents("Hamburgefonstiv").width
        end
        function setup()
            local before = width()
            application:preregister_font_file("sans", "fonts/sans.ttf")
            Log.info(string.format("widths %.3f %.3f", before, width()))
        end
    )";
    InstalledSans world;
    RuntimeFolder runtime;
    pack_archive({{"Talvik_main.lua", script}, {"fonts/sans.ttf", with_units_per_em(dejavu("DejaVuSans.ttf"), 1024)}},
                 runtime.file("data_base.bin"));
    RunResult result = runtime.run({}, {"FONTCONFIG_FILE=" + world.dir.file("fonts.conf")});
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<std::string> widths = lines_containing(result.output, "widths ");
    ASSERT_EQ(widths.size(), 1u) << result.output;
    double installed = 0, archived = 0;
    ASSERT_EQ(sscanf(widths[0].substr(widths[0].find("widths ")).c_str(), "widths %lf %lf", &installed, &archived), 2);
    EXPECT_GT(installed, 50);
    EXPECT_NEAR(archived, 2 * installed, 0.05 * installed) << result.output;
}

// The machine's font settings are fontconfig's rules; none of them (no
// antialiasing, no hinting, subpixel order, emboldening) changes a single
// pixel of text in an archive font, which draws with the runtime's options.
TEST(CustomFontRuntime, TheMachinesFontSettingsDoNotChangeArchiveText) {
    const char* script = R"(
        function setup()
            application:preregister_font_file("sans", "fonts/sans.ttf")
            local surface = Cairo.image_surface_create("argb32", 300, 40)
            local cr = Cairo.context_create(surface)
            cr:set_font_face(application:load_custom_font("DejaVu Sans", "fonts/sans.ttf"))
            cr:set_font_size(13)
            cr:move_to(2, 25)
            cr:show_text("Hamburgefonstiv 0123")
            surface:flush()
            local data, hash, ink = surface:get_data(), 0, 0
            for i = 1, #data do
                hash = (hash * 31 + data:byte(i)) % 4294967296
                ink = ink + data:byte(i)
            end
            Log.info(string.format("drawn %d %d", hash, ink))
        end
    )";
    RuntimeFolder runtime;
    pack_archive({{"Talvik_main.lua", script}, {"fonts/sans.ttf", dejavu("DejaVuSans.ttf")}},
                 runtime.file("data_base.bin"));
    TempDir dir;
    write_file(dir.file("settings.conf"),
               "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>"
               "<cachedir>" +
                   dir.file("cache") +
                   "</cachedir>"
                   "<match target=\"pattern\"><edit name=\"antialias\" mode=\"assign\"><bool>false</bool></edit>"
                   "<edit name=\"hinting\" mode=\"assign\"><bool>false</bool></edit>"
                   "<edit name=\"embolden\" mode=\"assign\"><bool>true</bool></edit></match>"
                   "<match target=\"font\"><edit name=\"rgba\" mode=\"assign\"><const>rgb</const></edit>"
                   "<edit name=\"hintstyle\" mode=\"assign\"><const>hintnone</const></edit>"
                   "<edit name=\"autohint\" mode=\"assign\"><bool>true</bool></edit></match>"
                   "</fontconfig>\n");
    std::string drawn[2];
    const std::string configs[2] = {EMPTY_FONTCONFIG.dir.file("fonts.conf"), dir.file("settings.conf")};
    for (int i = 0; i < 2; ++i) {
        RunResult result = runtime.run({}, {"FONTCONFIG_FILE=" + configs[i]});
        EXPECT_EQ(result.status, 0) << result.output;
        std::vector<std::string> lines = lines_containing(result.output, "drawn ");
        ASSERT_EQ(lines.size(), 1u) << result.output;
        drawn[i] = lines[0].substr(lines[0].find("drawn "));
    }
    EXPECT_NE(drawn[0], "drawn 0 0");
    EXPECT_EQ(drawn[0], drawn[1]);
}

// Registrations hold no descriptor, and the same bytes again are not
// registered twice: under a limit of 32 descriptors, 2000 registrations of
// 40 different files leave room for the result file.
TEST(CustomFontRuntime, ManyRegistrationsLeaveDescriptorsForResults) {
    RuntimeFolder runtime;
    std::string font = dejavu("DejaVuSansMono-Oblique.ttf");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; ++i)
        files["fonts/f" + std::to_string(i) + ".ttf"] = font + std::string(size_t(i) + 1, '\0');
    files["Talvik_main.lua"] = R"(
        function setup()
            for n = 1, 2000 do
                application:preregister_font_file("f", "fonts/f" .. (n % 40) .. ".ttf")
            end
            local surface = Cairo.image_surface_create("a8", 100, 30)
            local cr = Cairo.context_create(surface)
            cr:set_font_face(application:load_custom_font("DejaVu Sans Mono", "fonts/f0.ttf"))
            cr:set_font_size(20)
            cr:move_to(2, 25)
            cr:show_text("Wi")
            surface:flush()
            local ink = 0
            for i = 1, #surface:get_data() do ink = ink + surface:get_data():byte(i) end
            local key = application:key_from_password("pw")
            Log.info("ink " .. ink .. " saved " .. application:save_results("answers", {"out"}, "label", key, "k1"))
        end
    )";
    make_dirs(runtime.file("out"));
    pack_archive(files, runtime.file("data_base.bin"));
    RunResult result = run_program({"/bin/sh", "-c", "ulimit -n 32 && exec ./talvik"}, runtime.path(),
                                   {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                    "FONTCONFIG_FILE=" + EMPTY_FONTCONFIG.dir.file("fonts.conf")});
    EXPECT_EQ(result.status, 0) << result.output.substr(0, 2000);
    std::vector<std::string> saved = lines_containing(result.output, " saved Result_");
    ASSERT_EQ(saved.size(), 1u) << result.output.substr(0, 2000);
    EXPECT_EQ(saved[0].find("ink 0 "), std::string::npos) << saved[0];
}

// A registration needs nothing of libcrypto: with its memory gone, files
// register, the same bytes again are known, bytes of the same size that
// differ are not taken for them, and registrations after it work.
TEST(CustomFont, RegistrationDependsOnNoLazyStartOfLibcrypto) {
    ensure_test_log();
    ASSERT_TRUE(CRYPTO_MEMORY_HOOKED);
    std::string math = dejavu("DejaVuMathTeXGyre.ttf");
    std::string italic = dejavu("DejaVuSerifCondensed-Italic.ttf");
    // The same size, other bytes: trailing zeros are no part of a face.
    size_t size = std::max(math.size(), italic.size());
    math.resize(size, '\0');
    italic.resize(size, '\0');
    g_crypto_memory_fails = true;
    std::string log = capture_log([&] {
        EXPECT_TRUE(register_font_bytes("math", "math.ttf", math));
        EXPECT_TRUE(register_font_bytes("math again", "again.ttf", math));
    });
    g_crypto_memory_fails = false;
    EXPECT_EQ(lines_containing(log, "is registered already").size(), 1u) << log;
    log = capture_log([&] { EXPECT_TRUE(register_font_bytes("italic", "italic.ttf", italic)); });
    EXPECT_TRUE(lines_containing(log, "is registered already").empty()) << log;
    for (const char* family : {"DejaVu Math TeX Gyre", "DejaVu Serif Condensed"}) {
        cairo_font_face_t* face = create_font_face(family);
        ASSERT_NE(face, nullptr) << family;
        Drawn drawn = draw_sample(face);
        cairo_font_face_destroy(face);
        EXPECT_EQ(drawn.family.compare(0, 11, std::string(family).substr(0, 11)), 0) << family << ": " << drawn.family;
        EXPECT_GT(drawn.ink, 0) << family;
    }
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TALVIK_TEST_ADDRESS_SANITIZER 1
#endif
#endif

// The runtime under a limit of its address space, with the memory filled
// by a script: the registration made then may fail, and only it; once the
// memory is back, the next one registers and draws.
TEST(CustomFontRuntime, MemoryRunningOutFailsOnlyThatRegistration) {
#if defined(__SANITIZE_ADDRESS__) || defined(TALVIK_TEST_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the address sanitizer cannot run under a limit of the address space";
#else
    RuntimeFolder runtime;
    pack_archive({{"fonts/sans.ttf", dejavu("DejaVuSans.ttf")},
                  {"fonts/serif.ttf", dejavu("DejaVuSerif.ttf")},
                  {"Talvik_main.lua", R"(
        function setup()
            local hold, n = {}, 0
            pcall(function()
                while true do n = n + 1; hold[n] = string.rep("x", 65536) .. n end
            end)
            local ok, message = pcall(application.preregister_font_file, application, "sans", "fonts/sans.ttf")
            hold = nil
            collectgarbage()
            Log.info("while full: " .. tostring(message or ok))
            application:preregister_font_file("serif", "fonts/serif.ttf")
            local surface = Cairo.image_surface_create("a8", 100, 30)
            local cr = Cairo.context_create(surface)
            cr:set_font_face(application:load_custom_font("DejaVu Serif", "fonts/serif.ttf"))
            cr:set_font_size(20)
            cr:move_to(2, 25)
            cr:show_text("Wi")
            surface:flush()
            local data, ink = surface:get_data(), 0
            for i = 1, #data do ink = ink + data:byte(i) end
            Log.info("filled " .. n .. " blocks, then drew ink " .. ink)
        end
    )"}},
                 runtime.file("data_base.bin"));
    RunResult result = run_program({"/bin/sh", "-c", "ulimit -v 300000 && exec ./talvik"}, runtime.path(),
                                   {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                    "FONTCONFIG_FILE=" + EMPTY_FONTCONFIG.dir.file("fonts.conf")});
    EXPECT_EQ(result.status, 0) << result.output.substr(0, 2000);
    std::vector<std::string> drew = lines_containing(result.output, " blocks, then drew ink ");
    ASSERT_EQ(drew.size(), 1u) << result.output.substr(0, 2000);
    EXPECT_EQ(drew[0].find("drew ink 0"), std::string::npos) << drew[0];
    std::vector<std::string> full = lines_containing(result.output, "while full: ");
    ASSERT_EQ(full.size(), 1u) << result.output.substr(0, 2000);
    EXPECT_TRUE(full[0].find("while full: true") != std::string::npos ||
                full[0].find("Could not register font 'sans'") != std::string::npos)
        << full[0];
#endif
}

}  // namespace
