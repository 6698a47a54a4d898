// GIF bytes through the GIF decoder and the picture loader.
#include "fuzz/PictureTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_picture_format(data, size, PICTURE_FORMAT_GIF, decode_gif);
    return 0;
}
