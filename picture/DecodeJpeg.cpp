// JPEG through libjpeg-turbo's TurboJPEG interface.
#include <turbojpeg.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "picture/DecodePicture.h"
#include "base/Log.h"

namespace talvik {

// Adobe CMYK and YCCK files are stored inverted: full ink reads as 0.
static void cmyk_to_rgba(uint8_t* pixels, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = pixels + 4 * i;
        unsigned k = p[3];
        p[0] = uint8_t((p[0] * k + 127) / 255);
        p[1] = uint8_t((p[1] * k + 127) / 255);
        p[2] = uint8_t((p[2] * k + 127) / 255);
        p[3] = 255;
    }
}

namespace {

struct JpegFrame {
    int width = 0, height = 0;
    int components = 0;
    int ids[4] = {}, h[4] = {}, v[4] = {};
    int h_max = 1, v_max = 1;
    bool progressive = false;
};

int ceil_div(int a, int b) { return (a + b - 1) / b; }

// Blocks coded in a scan of the given components (indices into the frame).
uint64_t scan_blocks(const JpegFrame& f, const int* comps, int count) {
    if (count == 1) {
        int c = comps[0];
        int w = ceil_div(f.width * f.h[c], f.h_max), h = ceil_div(f.height * f.v[c], f.v_max);
        return uint64_t(ceil_div(w, 8)) * uint64_t(ceil_div(h, 8));
    }
    uint64_t per_mcu = 0;
    for (int i = 0; i < count; ++i)
        per_mcu += uint64_t(f.h[comps[i]] * f.v[comps[i]]);
    return uint64_t(ceil_div(f.width, 8 * f.h_max)) * uint64_t(ceil_div(f.height, 8 * f.v_max)) * per_mcu;
}

// Bytes from the start of a scan's entropy-coded data to the next marker
// that is neither a stuffed zero nor a restart.
size_t entropy_bytes(const uint8_t* data, size_t size, size_t at) {
    size_t start = at;
    while (at + 1 < size && !(data[at] == 0xFF && data[at + 1] != 0 && (data[at + 1] & 0xF8) != 0xD0))
        ++at;
    return at - start;
}

}  // namespace

// With Huffman coding every block of a sequential scan takes at least two
// bits (its DC difference and the end of its AC coefficients), and every
// block of a progressive DC scan at least one; a scan with fewer bytes than
// that could only decode by running into the next marker. Checked before the
// pixels are allocated, so a few bytes claiming a huge size cost nothing.
// Arithmetic coding and progressive AC scans have no such lower bound.
static bool scans_cover_size(const uint8_t* data, size_t size) {
    JpegFrame frame;
    bool have_frame = false;
    size_t at = 2;
    while (at + 4 <= size) {
        if (data[at] != 0xFF)
            return true;  // left to the decoder
        uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker & 0xF8) == 0xD0) {
            at += 2;
            continue;
        }
        size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        size_t body = at + 4;
        if (length < 2 || body + length - 2 > size)
            return true;
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            // Only Huffman-coded sequential and progressive frames are bounded.
            if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2)
                return true;
            if (length < 8)
                return true;
            frame.height = data[body + 1] << 8 | data[body + 2];
            frame.width = data[body + 3] << 8 | data[body + 4];
            frame.components = data[body + 5];
            frame.progressive = marker == 0xC2;
            if (frame.components < 1 || frame.components > 4 || length < 8 + 3u * frame.components)
                return true;
            for (int c = 0; c < frame.components; ++c) {
                frame.ids[c] = data[body + 6 + 3 * c];
                frame.h[c] = data[body + 7 + 3 * c] >> 4;
                frame.v[c] = data[body + 7 + 3 * c] & 15;
                if (frame.h[c] < 1 || frame.v[c] < 1)
                    return true;
                frame.h_max = frame.h[c] > frame.h_max ? frame.h[c] : frame.h_max;
                frame.v_max = frame.v[c] > frame.v_max ? frame.v[c] : frame.v_max;
            }
            have_frame = true;
        }
        at = body + length - 2;
        if (marker != 0xDA)
            continue;
        if (!have_frame || length < 3)
            return true;
        int count = data[body];
        if (count < 1 || count > 4 || length < 6 + 2u * count)
            return true;
        int comps[4];
        for (int i = 0; i < count; ++i) {
            comps[i] = -1;
            for (int c = 0; c < frame.components; ++c)
                if (frame.ids[c] == data[body + 1 + 2 * i])
                    comps[i] = c;
            if (comps[i] < 0)
                return true;
        }
        int spectral_start = data[body + 1 + 2 * count];
        uint64_t bits_per_block = !frame.progressive ? 2 : spectral_start == 0 ? 1 : 0;
        uint64_t needed = (scan_blocks(frame, comps, count) * bits_per_block + 7) / 8;
        size_t have = entropy_bytes(data, size, at);
        if (have < needed) {
            log_message(LOG_ERROR, "JPEG of %dx%d pixels has a scan of %zu bytes, too short for it", frame.width,
                        frame.height, have);
            return false;
        }
        at += have;
    }
    return true;
}

// Decodes data that ends with an end marker (decode_jpeg sees to it);
// false (logged) when the picture is refused or cannot be decoded.
static bool decode_complete(tjhandle handle, const uint8_t* data, size_t size, DecodedPicture* picture) {
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data, (unsigned long)size, &width, &height, &subsampling, &colorspace) != 0) {
        log_message(LOG_ERROR, "JPEG header: %s", tjGetErrorStr2(handle));
        return false;
    }
    if (!picture_size_allowed(width, height)) {
        log_message(LOG_ERROR, "JPEG of %dx%d pixels refused", width, height);
        return false;
    }
    // Left unset: the decoder writes every pixel.
    PicturePixels pixels(new (std::nothrow) uint8_t[size_t(width) * height * 4]);
    if (!pixels) {
        log_message(LOG_ERROR, "No memory for a %dx%d JPEG", width, height);
        return false;
    }
    bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // Progressive files with endless scans would take unbounded time.
    bool ok = tjDecompress2(handle, data, (unsigned long)size, pixels.get(), width, 0, height,
                            cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS) == 0;
    if (!ok) {
        const char* message = tjGetErrorStr2(handle);
        // Damaged data is shown as far as it goes, as other viewers do; data
        // that runs into the end marker ("premature end") would give a
        // picture made of filler, and is refused.
        ok = tjGetErrorCode(handle) == TJERR_WARNING && !strstr(message, "remature end");
        log_message(ok ? LOG_WARNING : LOG_ERROR, "JPEG: %s", message);
    }
    if (!ok)
        return false;
    if (cmyk)
        cmyk_to_rgba(pixels.get(), size_t(width) * height);
    picture->width = width;
    picture->height = height;
    picture->pixels = std::move(pixels);
    return true;
}

bool decode_jpeg(const uint8_t* data, size_t size, DecodedPicture* picture) {
    if (size > ULONG_MAX - 2) {
        log_message(LOG_ERROR, "JPEG file too large");
        return false;
    }
    // Many writers leave out the end marker; it is put back so that only
    // data cut short shows as an early end.
    std::unique_ptr<uint8_t[]> mended;
    if (size < 2 || data[size - 2] != 0xFF || data[size - 1] != 0xD9) {
        mended.reset(new (std::nothrow) uint8_t[size + 2]);
        if (!mended) {
            log_message(LOG_ERROR, "No memory for a JPEG of %zu bytes", size);
            return false;
        }
        memcpy(mended.get(), data, size);
        mended[size] = 0xFF;
        mended[size + 1] = 0xD9;
        data = mended.get();
        size += 2;
    }
    if (!scans_cover_size(data, size))
        return false;
    tjhandle handle = tjInitDecompress();
    bool ok = false;
    if (!handle)
        log_message(LOG_ERROR, "TurboJPEG: %s", tjGetErrorStr2(nullptr));
    else
        ok = decode_complete(handle, data, size, picture);
    if (handle)
        tjDestroy(handle);
    return ok;
}

}  // namespace talvik
