// Picture resampling with "lanczos3", on every core and on one, against
// Pillow's Image.resize with LANCZOS and libvips' resize (its default kernel
// is lanczos3) with all its threads and with one, on the same pictures in
// the same run (when python3-pil and libvips-tools are installed; see
// scripts/run-bench.sh). Prints the best of several runs in milliseconds;
// the ratios are the others' time over ours on every core.
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "picture/ResamplePicture.h"

using namespace talvik;

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// A photograph-like test picture: smooth gradients, fine detail, noise and
// a band of partial transparency, premultiplied.
cairo_surface_t* make_picture(int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            int noise = int(seed >> 27);
            int r = (x * 255 / w + noise) & 0xff;
            int g = (y * 255 / h) ^ ((x >> 3) & 0x1f);
            int b = int(127.5 + 127.5 * std::sin(x * 0.05) * std::cos(y * 0.03));
            int a = (y > h / 3 && y < h / 2) ? 128 + (x & 0x7f) : 255;
            r = r * a / 255, g = g * a / 255, b = b * a / 255;
            row[x] = uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

double best_of(int runs, cairo_surface_t* source, int w, int h, int threads) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        double t0 = now_ms();
        cairo_surface_t* out = resample_picture_surface(source, w, h, "lanczos3", threads);
        double t = now_ms() - t0;
        if (!out) {
            fprintf(stderr, "resample_picture_surface failed\n");
            exit(1);
        }
        cairo_surface_destroy(out);
        best = std::min(best, t);
    }
    return best;
}

// The first number a command prints, or a negative value when it fails.
double command_number(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    double value = -1;
    if (fscanf(p, "%lf", &value) != 1)
        value = -1;
    return pclose(p) == 0 ? value : -1;
}

double best_command_ms(int runs, const std::string& command) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        double t0 = now_ms();
        if (system(command.c_str()) != 0)
            return -1;
        best = std::min(best, now_ms() - t0);
    }
    return best;
}

bool have(const char* command) { return system((std::string(command) + " >/dev/null 2>&1").c_str()) == 0; }

void print_ratio(const char* name, double theirs, double ours) {
    if (theirs < 0)
        printf("  %-34s not available\n", name);
    else
        printf("  %-34s %9.1f ms   %.2fx our time\n", name, theirs, theirs / ours);
}

}  // namespace

int main() {
    const char* dir_env = getenv("TMPDIR");
    std::string dir = std::string(dir_env ? dir_env : "/tmp") + "/talvik-bench-resample";
    if (system(("mkdir -p " + dir).c_str()) != 0)
        return 1;
    bool pillow = have("/usr/bin/python3 -c 'import PIL.Image'");
    bool vips = have("vips --version");

    struct Case {
        int sw, sh, tw, th, runs;
    } cases[] = {{4096, 4096, 1024, 1024, 5}, {1920, 1080, 3840, 2160, 5}};
    for (const Case& c : cases) {
        cairo_surface_t* source = make_picture(c.sw, c.sh);
        double ours = best_of(c.runs, source, c.tw, c.th, 0);
        double ours_one = best_of(c.runs, source, c.tw, c.th, 1);
        printf("resample_picture %dx%d -> %dx%d lanczos3: %.1f ms on %u cores, %.1f ms on one\n", c.sw, c.sh, c.tw,
               c.th, ours, std::max(1u, std::thread::hardware_concurrency()), ours_one);

        std::string base = dir + "/" + std::to_string(c.sw) + "x" + std::to_string(c.sh);
        std::string png = base + ".png", v = base + ".v", out_v = base + "-out.v";
        bool written = cairo_surface_write_to_png(source, png.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(source);

        double pillow_ms = -1;
        if (pillow && written) {
            char script[1024];
            snprintf(script, sizeof script,
                     "/usr/bin/python3 -c \"import time; from PIL import Image; im = Image.open('%s'); im.load(); "
                     "best = min((lambda t: (im.resize((%d, %d), Image.LANCZOS), time.perf_counter() - t)[1])"
                     "(time.perf_counter()) for _ in range(%d)); print(best * 1000)\"",
                     png.c_str(), c.tw, c.th, c.runs);
            pillow_ms = command_number(script);
        }
        print_ratio("Pillow resize LANCZOS (in process)", pillow_ms, ours);

        double vips_ms = -1, vips_one_ms = -1, vips_io_ms = -1;
        if (vips && written && system(("vips copy " + png + " " + v).c_str()) == 0) {
            // The command's start-up and its reading and writing of the
            // uncompressed .v files are timed too, so a plain copy is timed
            // and taken off: the figures are net of decoding.
            char scale[32];
            snprintf(scale, sizeof scale, "%g", double(c.tw) / c.sw);
            std::string all = "env -u VIPS_CONCURRENCY ", one = "VIPS_CONCURRENCY=1 ";
            double io_ms = best_command_ms(c.runs, one + "vips copy " + v + " " + out_v);
            vips_ms = best_command_ms(c.runs, all + "vips resize " + v + " " + out_v + " " + scale);
            vips_one_ms = best_command_ms(c.runs, one + "vips resize " + v + " " + out_v + " " + scale);
            if (io_ms >= 0 && vips_ms >= 0 && vips_one_ms >= 0) {
                vips_io_ms = io_ms;
                vips_ms -= io_ms;
                vips_one_ms -= io_ms;
            }
        }
        if (vips_io_ms >= 0) {
            print_ratio("vips resize, all threads, less copy", vips_ms, ours);
            print_ratio("vips resize, 1 thread, less copy", vips_one_ms, ours);
            printf("  ours on every core / vips all threads: %.2f\n", ours / vips_ms);
        } else {
            printf("  vips resize: skipped: %s\n", vips ? "vips failed" : "libvips-tools is not installed");
        }
    }
    return system(("rm -rf " + dir).c_str()) == 0 ? 0 : 1;
}
