// application:load_picture in the real scripting host, over an archive
// holding pictures written here.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// The callback stb_image_write hands its output to: context is the string given to the encoder as
// &out, and each piece goes to its end, so the file is complete however many calls deliver it.
void append_to(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// Takes straight, unpremultiplied RGBA in rows of w * 4 bytes without padding; rgba must hold w *
// h * 4 bytes, since the encoder sees only its pointer.
std::string png_file(int w, int h, const std::vector<uint8_t>& rgba) {
    std::string out;
    stbi_write_png_to_func(append_to, &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

// Opaque red, transparent, half-transparent white.
std::string three_pixels() { return png_file(3, 1, {255, 0, 0, 255, 10, 20, 30, 0, 255, 255, 255, 128}); }

// Most significant byte first, as PNG stores its numbers: 20000 (0x4E20) becomes 00 00 4E 20. The
// bytes are overwritten in place, so at + 3 must lie inside the string.
void put_u32_be(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char(value >> (24 - 8 * i));
}

// The header claims another width; its checksum is mended to match.
std::string claiming_width(std::string png, uint32_t width) {
    // The width follows the 8-byte signature and the header chunk's 4-byte length and 4-byte type,
    // hence offset 16.
    put_u32_be(png, 16, width);
    // The checksum covers the chunk's type and 13 data bytes, 17 bytes from offset 12, and is
    // stored right behind them at 29. It has to be computed after the width is written.
    put_u32_be(png, 29, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
    return png;
}

// Format, size and the pixel words of a loaded picture, as one text.
const char* const DESCRIBE = R"(
    local function describe(s)
        local data, stride = s:get_data()
        local text = s:get_format() .. " " .. s:get_width() .. "x" .. s:get_height()
        for x = 0, s:get_width() - 1 do
            local b, g, r, a = data:byte(x * 4 + 1, x * 4 + 4)
            text = text .. string.format(" %02X%02X%02X%02X", a, r, g, b)
        end
        return text
    end
)";

class LoadPictureScript : public testing::Test {
protected:
    // The 40 bytes kept for broken.png are the signature and header chunk (33 bytes) and 7 bytes
    // of the next chunk: a valid size is announced, but no pixel data follows.
    ScriptHost host{{},
                    {{"pictures/three.png", three_pixels()},
                     {"broken.png", three_pixels().substr(0, 40)},
                     {"notes.txt", "not a picture"},
                     {"huge.png", claiming_width(three_pixels(), 20000)}}};
};

TEST_F(LoadPictureScript, Modes) {
    struct Case {
        const char* call;
        const char* described;
    };
    // The words are premultiplied: white at alpha 128 becomes 80 in every channel, and the
    // transparent pixel loses its colour 10, 20, 30 altogether.
    const std::vector<Case> cases = {
        {"application:load_picture('pictures/three.png')", "argb32 3x1 FFFF0000 00000000 80808080"},
        {"application:load_picture('pictures/three.png', 'argb32')", "argb32 3x1 FFFF0000 00000000 80808080"},
        // The words are the same; the top byte means nothing in rgb24.
        {"application:load_picture('pictures/three.png', 'rgb24')", "rgb24 3x1 FFFF0000 00000000 80808080"},
    };
    // describe is a local function, so its definition and the call that uses it have to travel in
    // one chunk.
    for (const Case& c : cases)
        EXPECT_EQ(host.eval(std::string(DESCRIBE) + "return describe(" + c.call + ")"), c.described) << c.call;
}

TEST_F(LoadPictureScript, Errors) {
    struct Case {
        const char* call;
        const char* message;
    };
    // The second case shows the order of checks: with a file that does not exist, the bad mode
    // goes unreported. Leaving the mode out means argb32, but an explicit nil or an empty string
    // is an error.
    const std::vector<Case> cases = {
        {"application:load_picture('missing.png')", "Could not open file missing.png"},
        {"application:load_picture('missing.png', 'ARGB32')", "Could not open file missing.png"},
        {"application:load_picture('pictures/three.png', 'ARGB32')",
         "Unrecognized mode: ARGB32, expected \"rgb24\" or \"argb32\""},
        {"application:load_picture('pictures/three.png', '')", "Unrecognized mode: , expected"},
        {"application:load_picture('pictures/three.png', nil)",
         "bad argument #2 to 'load_picture' (string expected, got nil)"},
        {"application:load_picture('pictures/three.png', {})",
         "bad argument #2 to 'load_picture' (string expected, got table)"},
        {"application:load_picture()", "bad argument #1 to 'load_picture' (string expected, got no value)"},
        {"application:load_picture('broken.png')", "Could not load picture broken.png"},
        {"application:load_picture('notes.txt', 'rgb24')", "Could not load picture notes.txt"},
        {"application:load_picture('huge.png')", "Could not load picture huge.png"},
    };
    // Messages are matched as substrings, so a case may quote just the telling part. All calls
    // share one host, which must stay usable after each failure.
    for (const Case& c : cases) {
        EXPECT_FALSE(host.run(c.call)) << c.call;
        EXPECT_NE(host.error().find(c.message), std::string::npos) << c.call << ": " << host.error();
    }
}

// The script's object is the surface's only owner: it outlives the loader
// and is released by the collector (the sanitizer build sees any leak).
TEST_F(LoadPictureScript, SurfaceBelongsToTheScript) {
    // The first collection runs while the table still holds all twenty pictures, so the last one
    // must remain readable; the second runs once nothing refers to them. The returned text is a
    // plain string and survives both.
    EXPECT_EQ(host.eval(std::string(DESCRIBE) + R"(
        local pictures = {}
        for i = 1, 20 do pictures[i] = application:load_picture('pictures/three.png') end
        collectgarbage()
        local last = describe(pictures[20])
        pictures = nil
        collectgarbage()
        return last)"),
              "argb32 3x1 FFFF0000 00000000 80808080");
}

// The real runtime over an archive packed by talvik-pack.
TEST(LoadPictureRuntime, PictureFromThePackedArchive) {
    // setup keeps describe as an upvalue. pcall takes the function itself, so application is
    // passed by hand as the object.
    std::string script = std::string(DESCRIBE) + R"(
        function setup()
            Log.info("loaded: " .. describe(application:load_picture("pictures/three.png", "rgb24")))
            local ok, message = pcall(application.load_picture, application, "notes.txt")
            Log.info("damaged: " .. tostring(message))
        end
    )";
    RuntimeFolder runtime;
    pack_archive({{"Talvik_main.lua", script}, {"pictures/three.png", three_pixels()}, {"notes.txt", "text"}},
                 runtime.file("data_base.bin"));
    RunResult result = runtime.run();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(lines_containing(result.output, "loaded: rgb24 3x1 FFFF0000 00000000 80808080").size(), 1u)
        << result.output;
    // This line is logged whether or not the call failed, as tostring accepts any value; the next
    // check is the one that proves the load was refused.
    EXPECT_EQ(lines_containing(result.output, "damaged: ").size(), 1u) << result.output;
    EXPECT_EQ(lines_containing(result.output, "Could not load picture notes.txt").size(), 1u) << result.output;
}

}  // namespace
