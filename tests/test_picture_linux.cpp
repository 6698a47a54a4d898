// Picture decoding in forked children, whose address space is measured
// through /proc, and the death of a broken invariant: Linux only.
#include "tests/test_picture_support.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture/DecodePicture.h"
#include "picture/LoadPicture.h"
#include "tests/support/TestSupport.h"

using namespace talvik;
using namespace picture_test;

namespace {

// A number of kB from /proc/self/status ("VmSize:", "VmPeak:").
long status_kb(const char* field) {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, field, strlen(field)) == 0)
            kb = atol(line + strlen(field));
    if (f)
        fclose(f);
    return kb;
}

// How far the address space grows (kB, reserved whether touched or not)
// while a fresh child process decodes the bytes, whether it refused them,
// and what it logged.
struct ChildDecode {
    long grown_kb = -1;
    bool refused = false;
    std::string log;
};

ChildDecode decode_in_child(const Bytes& bytes) {
    ChildDecode result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long before = status_kb("VmSize:");
        bool decoded = false;
        std::string log = capture_log([&] {
            DecodedPicture picture;
            decoded = decode_picture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &picture);
        });
        long grown = status_kb("VmPeak:") - before;
        bool sent = write(fds[1], &grown, sizeof grown) == sizeof grown &&
                    write(fds[1], log.data(), log.size()) == ssize_t(log.size());
        _exit(!sent ? 2 : decoded ? 1 : 0);
    }
    close(fds[1]);
    if (read(fds[0], &result.grown_kb, sizeof result.grown_kb) != sizeof result.grown_kb)
        result.grown_kb = -1;
    char chunk[512];
    ssize_t n;
    while ((n = read(fds[0], chunk, sizeof chunk)) > 0)
        result.log.append(chunk, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.refused = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

// A GIF of one palette index 0 pixel (LZW: clear, 0, end) as its only
// frame, on a screen of the given size.
Bytes gif_dot(unsigned screen_w, unsigned screen_h, unsigned frame_w = 1, unsigned frame_h = 1) {
    Bytes gif = "GIF89a";
    auto u16 = [&gif](unsigned v) { gif += char(v & 0xff), gif += char(v >> 8); };
    u16(screen_w), u16(screen_h);
    gif += Bytes("\x80\0\0", 3) + Bytes("\0\0\0\xff\xff\xff", 6);  // two colours
    gif += Bytes("\x2c\0\0\0\0", 5);
    u16(frame_w), u16(frame_h);
    gif += Bytes("\0\x02\x02\x44\x01\0\x3b", 7);
    return gif;
}

// Files of a few bytes claiming huge pictures are refused before the
// decoders reserve memory for the pixels, and genuine pictures of the same
// kinds still load.
TEST(PictureLoad, TinyFilesClaimingHugeSizesReserveNothing) {
    std::vector<uint8_t> noise;
    for (int i = 0; i < 32 * 32 * 3; ++i)
        noise.push_back(uint8_t(i * 7919 >> 3));
    Bytes jpeg = jpeg_file(32, 32, 3, noise);
    size_t frame = jpeg_frame_offset(jpeg);
    Bytes progressive;
    {
        tjhandle handle = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(
            tjCompress2(handle, noise.data(), 32, 0, 32, TJPF_RGB, &out, &size, TJSAMP_420, 90, TJFLAG_PROGRESSIVE), 0);
        progressive = Bytes(reinterpret_cast<const char*>(out), size);
        tjFree(out);
        tjDestroy(handle);
    }
    size_t progressive_frame = progressive.find("\xff\xc2") + 5;
    auto claiming = [](Bytes bytes, size_t at) {
        return with_u16(with_u16(bytes, at, 16384, true), at + 2, 16384, true);
    };
    Bytes no_frame = Bytes("GIF89a\x06\x3f\x08\x3b\0", 11);
    // An ancillary chunk is read whole into memory: its length must not be
    // believed beyond what the file can hold.
    Bytes small_png = stb_png(2, 2, 4, MIXED);
    Bytes huge_chunk_png = small_png.substr(0, 33) + Bytes("\x7a\0\0\0tEXtTitle", 13) + small_png.substr(33);
    struct Case {
        const char* what;
        Bytes bytes;
        bool refused;
        const char* log;
    };
    const std::vector<Case> cases = {
        {"11-byte gif, 16134x15112 screen, no frame", no_frame, true, "GIF has no frame"},
        {"35-byte gif, one pixel on a 16384x16384 screen", gif_dot(16384, 16384), true, "cannot fill"},
        {"gif, 16384x16384 frame of 2 bytes", gif_dot(16384, 16384, 16384, 16384), true, "cannot fill"},
        {"jpeg header claiming 16384x16384", claiming(jpeg, frame), true, "too short"},
        {"progressive jpeg claiming 16384x16384", claiming(progressive, progressive_frame), true, "too short"},
        {"png claiming 16384x16384", png_claiming(16384, 16384), true, "too short"},
        {"png with a text chunk claiming 2 GB", huge_chunk_png, true, "PNG"},
        {"gif, one pixel", gif_dot(1, 1), false, ""},
        {"gif, one pixel on a 64x64 screen", gif_dot(64, 64), false, ""},
        {"jpeg 32x32", jpeg, false, ""},
        {"progressive jpeg 32x32", progressive, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildDecode child = decode_in_child(c.bytes);
        EXPECT_EQ(child.refused, c.refused) << child.log;
        EXPECT_GE(child.grown_kb, 0);
        EXPECT_LT(child.grown_kb, 32 * 1024) << child.log;
        EXPECT_NE(child.log.find(c.log), std::string::npos) << child.log;
    }
}

// A mode outside the enumeration is a broken invariant, not a script error.
TEST(PictureLoadDeathTest, UnexpectedModeStopsTheProcess) {
    Bytes png = stb_png(1, 1, 4, {1, 2, 3, 4});
    EXPECT_DEATH(
        {
            ensure_test_log();
            dup2(2, 1);  // log lines go to standard output; the check reads standard error
            load_words(png, PictureMode(7));
        },
        "Unexpected mode: 7");
}

}  // namespace
