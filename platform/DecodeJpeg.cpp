// JPEG through libjpeg-turbo's TurboJPEG interface.
#include <turbojpeg.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "DecodePicture.h"
#include "Log.h"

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

// Decodes data that ends with an end marker (decode_jpeg sees to it);
// false (logged) when the picture is refused or cannot be decoded.
static bool decode_complete(tjhandle handle, const uint8_t* data, size_t size,
                            DecodedPicture* picture) {
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data, (unsigned long)size, &width, &height, &subsampling,
                            &colorspace) != 0) {
        log_message(LOG_ERROR, "JPEG header: %s", tjGetErrorStr2(handle));
        return false;
    }
    if (!picture_size_allowed(width, height)) {
        log_message(LOG_ERROR, "JPEG of %dx%d pixels refused", width, height);
        return false;
    }
    uint8_t* pixels = static_cast<uint8_t*>(malloc(size_t(width) * height * 4));
    if (!pixels) {
        log_message(LOG_ERROR, "No memory for a %dx%d JPEG", width, height);
        return false;
    }
    bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // Progressive files with endless scans would take unbounded time.
    bool ok = tjDecompress2(handle, data, (unsigned long)size, pixels, width, 0, height,
                            cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS) == 0;
    if (!ok) {
        const char* message = tjGetErrorStr2(handle);
        // Damaged data is shown as far as it goes, as other viewers do; data
        // that runs into the end marker ("premature end") would give a
        // picture made of filler, and is refused.
        ok = tjGetErrorCode(handle) == TJERR_WARNING && !strstr(message, "remature end");
        log_message(ok ? LOG_WARNING : LOG_ERROR, "JPEG: %s", message);
    }
    if (!ok) {
        free(pixels);
        return false;
    }
    if (cmyk)
        cmyk_to_rgba(pixels, size_t(width) * height);
    picture->width = width;
    picture->height = height;
    picture->pixels = pixels;
    return true;
}

bool decode_jpeg(const uint8_t* data, size_t size, DecodedPicture* picture) {
    if (size > ULONG_MAX - 2) {
        log_message(LOG_ERROR, "JPEG file too large");
        return false;
    }
    // Many writers leave out the end marker; it is put back so that only
    // data cut short shows as an early end.
    uint8_t* mended = nullptr;
    if (size < 2 || data[size - 2] != 0xFF || data[size - 1] != 0xD9) {
        mended = static_cast<uint8_t*>(malloc(size + 2));
        if (!mended) {
            log_message(LOG_ERROR, "No memory for a JPEG of %zu bytes", size);
            return false;
        }
        memcpy(mended, data, size);
        mended[size] = 0xFF;
        mended[size + 1] = 0xD9;
        data = mended;
        size += 2;
    }
    tjhandle handle = tjInitDecompress();
    bool ok = false;
    if (!handle)
        log_message(LOG_ERROR, "TurboJPEG: %s", tjGetErrorStr2(nullptr));
    else
        ok = decode_complete(handle, data, size, picture);
    if (handle)
        tjDestroy(handle);
    free(mended);
    return ok;
}
