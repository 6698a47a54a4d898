// Arbitrary bytes as a packed container and as an archive image.
#include <cstddef>
#include <cstdint>

#include "base/ByteBuffer.h"
#include "storage/VFS.h"

using namespace talvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20)
        return 0;
    ByteBuffer container;
    // The container gets a copy of its own, since a successful decompress leaves the unpacked
    // bytes in the same buffer.
    container.assign(data, uint32_t(size));
    if (container.decompress()) {
        VFS unpacked;
        unpacked.load_from_buffer(container);
    }

    ByteBuffer image;
    image.assign(data, uint32_t(size));
    VFS vfs;
    if (vfs.load_from_buffer(image)) {
        for (uint32_t i = 0; i < vfs.num_entries(); ++i) {
            ArchiveFile file = vfs.lookup_file(vfs.entry(i).name.c_str());
            // Reading the last byte touches the far end of the entry's range; volatile keeps the
            // read from being optimised away, and an empty entry reads nothing.
            volatile uint8_t sink = file.size ? file.data[file.size - 1] : 0;
            (void)sink;
        }
    }
    return 0;
}
