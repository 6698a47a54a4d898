// Custom fonts on Windows: the bytes of a font file the machine does not
// have (the monospaced "Fuzz Mono" of the font fuzzer's seeds) are drawn by
// FreeType, as on Linux, once registered; a family nobody registered comes
// from the system through cairo's Windows font backend.
#include <gtest/gtest.h>

#include <cairo-win32.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/CustomFont.h"
#include "tests/support/FontTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace talvik;

namespace {

// Fonts start before the first test, as the runtime starts them before its
// scripts.
class StartFonts : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(init_custom_fonts()); }
};
testing::Environment* const START_FONTS = testing::AddGlobalTestEnvironment(new StartFonts);

std::string fuzz_mono() {
    std::string bytes = read_file(std::string(TALVIK_SOURCE_DIR) + "/fuzz/corpus_font/fuzz-mono.ttf");
    EXPECT_FALSE(bytes.empty()) << "fuzz/corpus_font/fuzz-mono.ttf is missing";
    return bytes;
}

// Advances of a narrow and a wide sample, and the ink drawn.
using Drawn = FontSample;

Drawn draw_sample(cairo_font_face_t* face) { return draw_font_sample(face, "iiiiWWWW", 240); }

Drawn draw_family(const char* family, cairo_font_type_t type) {
    cairo_font_face_t* face = create_font_face(family);
    EXPECT_NE(face, nullptr) << family;
    if (!face)
        return Drawn{};
    EXPECT_EQ(cairo_font_face_get_type(face), type) << family;
    Drawn drawn = draw_sample(face);
    cairo_font_face_destroy(face);
    return drawn;
}

// One story, in order: registrations last for the whole process.
TEST(CustomFontWindows, FamilyDrawsWithTheRegisteredFile) {
    // A family nobody has still gives a face: the system's stand-in, which
    // is not monospaced.
    Drawn stand_in = draw_family("Fuzz Mono", CAIRO_FONT_TYPE_WIN32);
    EXPECT_GT(stand_in.ink, 0);
    EXPECT_LT(stand_in.narrow, stand_in.wide);

    std::string log = capture_log([] { EXPECT_TRUE(register_font_bytes("mono", "fonts/fuzz-mono.ttf", fuzz_mono())); });
    EXPECT_FALSE(lines_containing(log, "Registered custom font 'mono' -> 'fonts/fuzz-mono.ttf'").empty()) << log;
    // The seed font has no outlines for these letters, but its advances are
    // all one width.
    Drawn registered = draw_family("Fuzz Mono", CAIRO_FONT_TYPE_FT);
    EXPECT_DOUBLE_EQ(registered.narrow, registered.wide);
    EXPECT_GT(registered.narrow, 0);
}

TEST(CustomFontWindows, BytesThatHoldNoFontAreRefused) {
    std::string random;
    srand(3);
    for (int i = 0; i < 5000; ++i)
        random.push_back(char(rand()));
    std::string log = capture_log([&] { EXPECT_FALSE(register_font_bytes("noise", "noise.ttf", random)); });
    EXPECT_EQ(lines_containing(log, "'noise' -> 'noise.ttf'").size(), 1u) << log;
}

// A family name has at most 31 UTF-16 units, as LOGFONTW's 32 with their
// terminator; a character beyond the first plane takes two units.
TEST(CustomFontWindows, FamilyNamesUpToThirtyOneUnits) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    struct Case {
        std::string family;
        bool made;
    } cases[] = {
        {std::string(31, 'a'), true},          {std::string(32, 'a'), false}, {std::string(29, 'a') + emoji, true},
        {std::string(30, 'a') + emoji, false}, {"\xC3\xA4\xC3\xB6", true},    {"bad \xC3", false},
        {"a surrogate \xED\xA0\x80", false},
    };
    for (const Case& c : cases) {
        std::string log;
        cairo_font_face_t* face = nullptr;
        log = capture_log([&] { face = create_font_face(c.family.c_str()); });
        EXPECT_EQ(face != nullptr, c.made) << c.family << "\n" << log;
        if (face)
            cairo_font_face_destroy(face);
    }
}

}  // namespace
