// JPEG through libjpeg-turbo's TurboJPEG interface.
#include <turbojpeg.h>

#include <climits>
#include <cstdlib>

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

bool decode_jpeg(const uint8_t* data, size_t size, DecodedPicture* picture) {
    if (size > ULONG_MAX) {
        log_message(LOG_ERROR, "JPEG file too large");
        return false;
    }
    tjhandle handle = tjInitDecompress();
    if (!handle) {
        log_message(LOG_ERROR, "TurboJPEG: %s", tjGetErrorStr2(nullptr));
        return false;
    }
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    bool ok = false;
    uint8_t* pixels = nullptr;
    if (tjDecompressHeader3(handle, data, (unsigned long)size, &width, &height, &subsampling,
                            &colorspace) != 0) {
        log_message(LOG_ERROR, "JPEG header: %s", tjGetErrorStr2(handle));
    } else if (!picture_size_allowed(width, height)) {
        log_message(LOG_ERROR, "JPEG of %dx%d pixels refused", width, height);
    } else if (!(pixels = static_cast<uint8_t*>(malloc(size_t(width) * height * 4)))) {
        log_message(LOG_ERROR, "No memory for a %dx%d JPEG", width, height);
    } else {
        bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
        // Progressive files with endless scans would take unbounded time.
        int flags = TJFLAG_LIMITSCANS;
        if (tjDecompress2(handle, data, (unsigned long)size, pixels, width, 0, height,
                          cmyk ? TJPF_CMYK : TJPF_RGBA, flags) == 0) {
            ok = true;
        } else if (tjGetErrorCode(handle) == TJERR_WARNING) {
            // Damage after the header leaves the rest grey, as other viewers show it.
            log_message(LOG_WARNING, "JPEG: %s", tjGetErrorStr2(handle));
            ok = true;
        } else {
            log_message(LOG_ERROR, "JPEG: %s", tjGetErrorStr2(handle));
        }
        if (ok && cmyk)
            cmyk_to_rgba(pixels, size_t(width) * height);
    }
    tjDestroy(handle);
    if (!ok) {
        free(pixels);
        return false;
    }
    picture->width = width;
    picture->height = height;
    picture->pixels = pixels;
    return true;
}
