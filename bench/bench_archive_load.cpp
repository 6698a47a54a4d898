// Loading a 100 MiB archive image from disk (read, unpack, load into a VFS)
// against zlib's own inflate of the same stream.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "ByteBuffer.h"
#include "VFS.h"

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Files of mixed content: some text-like, some noisy, so the stream is neither trivial nor incompressible.
VFS* make_archive(uint32_t target_bytes) {
    VFS* vfs = new VFS();
    std::mt19937 rng(12345);
    std::vector<uint8_t> content;
    uint32_t total = 0;
    for (int i = 0; total < target_bytes; ++i) {
        uint32_t size = 64 * 1024 + rng() % (512 * 1024);
        if (size > target_bytes - total)
            size = target_bytes - total;
        content.resize(size);
        for (uint32_t j = 0; j < size; ++j)
            content[j] = (i % 3 == 0) ? uint8_t(rng()) : uint8_t('a' + (rng() % 7 == 0 ? rng() % 26 : j % 13));
        std::string name = "content/file_" + std::to_string(i) + ".bin";
        vfs->add_entry(name.c_str(), content.data(), size);
        total += size;
    }
    return vfs;
}

}  // namespace

int main() {
    const uint32_t IMAGE_BYTES = 100u * 1024 * 1024 - 64 * 1024;
    VFS* source = make_archive(IMAGE_BYTES);
    ByteBuffer image;
    source->write_image(image);
    delete source;
    uint32_t image_size = image.size();
    image.compress();

    char path[] = "/tmp/talvik-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, image.data(), image.size()) != ssize_t(image.size())) {
        perror("bench file");
        return 1;
    }
    close(fd);
    printf("archive: %.1f MiB image, %.1f MiB packed\n", image_size / 1048576.0, image.size() / 1048576.0);

    const int RUNS = 5;
    double best_inflate = 1e30, best_load = 1e30;
    for (int run = 0; run < RUNS; ++run) {
        // Into fresh memory, as any loader must.
        double t0 = now_ms();
        uint8_t* out = static_cast<uint8_t*>(malloc(image_size));
        uLongf out_len = image_size;
        if (uncompress(out, &out_len, image.data() + 4, image.size() - 4) != Z_OK)
            return 1;
        double t1 = now_ms();
        free(out);
        best_inflate = std::min(best_inflate, t1 - t0);

        double t2 = now_ms();
        ByteBuffer buffer;
        VFS vfs;
        if (!buffer.read_file(path) || !buffer.decompress() || !vfs.load_from_buffer(buffer))
            return 1;
        double t3 = now_ms();
        best_load = std::min(best_load, t3 - t2);
    }
    unlink(path);
    printf("inflate alone:  %8.1f ms (uncompress into a new block)\n", best_inflate);
    printf("whole load:     %8.1f ms (read + unpack + VFS::load_from_buffer)\n", best_load);
    printf("ratio:          %8.3f\n", best_load / best_inflate);
    return 0;
}
