// Picture loading: premultiply_row on rows of three kinds against a plain
// per-pixel conversion, and load_picture_surface of a 1920x1080 PNG and
// JPEG. Prints the best of several runs in milliseconds.
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "picture/LoadPicture.h"

using namespace talvik;

namespace {

// Times two stages of picture loading on pixels that come out the same on each run, as their noise
// starts from a fixed seed. make_pixels fills an RGBA buffer; main sends it row by row through
// both conversions, then packs the "photo" pixels into a PNG and a JPEG held in memory. Those
// bytes go to load_picture_surface. The encoding is done before the clock starts, and best_ms
// takes the time of each measured step.
constexpr int W = 1920, H = 1080, RUNS = 7;

double best_ms(const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < RUNS; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Rounds c * a / 255 without a division: 257 / 65536 is just over 1 / 255, and 32768 adds the
// half. With c = 200 and a = 128, 25600 * 257 + 32768 = 6611968, which shifts down to 100 (exactly
// 100.39). Bytes come in as R, G, B, A and leave as one word with alpha on top.
void plain_row(uint32_t* dst, const uint8_t* src, int count) {
    for (int i = 0; i < count; ++i, src += 4) {
        uint32_t a = src[3];
        dst[i] = a << 24 | ((src[0] * a * 257 + 32768) >> 16) << 16 | ((src[1] * a * 257 + 32768) >> 16) << 8 |
                 ((src[2] * a * 257 + 32768) >> 16);
    }
}

// "photo": noisy colours, opaque; "icon": flat areas with soft edges on a
// transparent ground; "alpha": noisy colours and noisy alpha.
std::vector<uint8_t> make_pixels(const char* kind) {
    std::vector<uint8_t> p(size_t(W) * H * 4);
    uint32_t seed = 99;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint8_t* q = &p[(size_t(y) * W + x) * 4];
            uint8_t n = uint8_t(seed >> 24);
            if (kind[0] == 'i') {
                // The distance |dx| + |dy| from the centre of a 240-pixel cell gives a diamond.
                // Alpha is 255 below 80, then 240, 180, 120 and 60 for 80 to 83, and 0 beyond.
                int d = std::abs(x % 240 - 120) + std::abs(y % 240 - 120);
                uint8_t a = d < 80 ? 255 : d < 84 ? uint8_t((84 - d) * 60) : 0;
                q[0] = 40, q[1] = 120, q[2] = 200, q[3] = a;
            } else {
                q[0] = uint8_t(x + n / 8), q[1] = uint8_t(y ^ n), q[2] = uint8_t(x * y >> 8),
                q[3] = kind[0] == 'p' ? 255 : n;
            }
        }
    return p;
}

}  // namespace

int main() {
    std::vector<uint32_t> words(size_t(W) * H);
    for (const char* kind : {"photo", "icon", "alpha"}) {
        std::vector<uint8_t> pixels = make_pixels(kind);
        double fast = best_ms([&] {
            for (int y = 0; y < H; ++y)
                premultiply_row(&words[size_t(y) * W], &pixels[size_t(y) * W * 4], W);
        });
        double plain = best_ms([&] {
            for (int y = 0; y < H; ++y)
                plain_row(&words[size_t(y) * W], &pixels[size_t(y) * W * 4], W);
        });
        printf("premultiply_row %-5s %dx%d: %7.2f ms, plain loop %7.2f ms, ratio %.2f\n", kind, W, H, fast, plain,
               plain / fast);
    }

    std::vector<uint8_t> photo = make_pixels("photo");
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = W;
    image.height = H;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t png_size = 0;
    // With no buffer, libpng only reports the size needed. The second call takes png_size as the
    // room available and sets it to the bytes written, hence the resize after it.
    png_image_write_to_memory(&image, nullptr, &png_size, 0, photo.data(), 0, nullptr);
    std::vector<uint8_t> png(png_size);
    png_image_write_to_memory(&image, png.data(), &png_size, 0, photo.data(), 0, nullptr);
    png.resize(png_size);

    tjhandle handle = tjInitCompress();
    unsigned char* jpeg_bytes = nullptr;
    unsigned long jpeg_size = 0;
    // A null buffer makes the library allocate one, so it must go back through tjFree once copied.
    // Pitch 0 means tightly packed rows.
    tjCompress2(handle, photo.data(), W, 0, H, TJPF_RGBA, &jpeg_bytes, &jpeg_size, TJSAMP_420, 90, 0);
    std::vector<uint8_t> jpeg(jpeg_bytes, jpeg_bytes + jpeg_size);
    tjFree(jpeg_bytes);
    tjDestroy(handle);

    struct Named {
        const char* name;
        const std::vector<uint8_t>* bytes;
    };
    for (Named file : {Named{"PNG", &png}, Named{"JPEG", &jpeg}}) {
        double ms = best_ms([&] {
            cairo_surface_t* surface =
                load_picture_surface("bench", file.bytes->data(), file.bytes->size(), PICTURE_MODE_DEFAULT);
            // Freeing the surface is part of the measured time.
            cairo_surface_destroy(surface);
        });
        printf("load_picture_surface %-4s %dx%d (%zu bytes): %7.2f ms\n", file.name, W, H, file.bytes->size(), ms);
    }
    return 0;
}
