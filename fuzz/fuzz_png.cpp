// PNG bytes through the PNG decoder and the picture loader.
#include "fuzz/PictureTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_picture_format(data, size, PICTURE_FORMAT_PNG, decode_png);
    return 0;
}
