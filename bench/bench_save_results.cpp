// save_result_file 3000 times into one folder (a label each, as one
// contestant's saves through a contest), beside a plain loop that writes
// the same bytes to a temporary file, flushes it to the disk and renames it:
// the least a save can do that survives a crash. Both in a fresh folder of
// TMPDIR (or /tmp), whose disk decides the figures. The two take turns in
// rounds of a tenth of the files each, so that a load on the machine that
// comes and goes falls on both alike.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "storage/EncryptionKey.h"
#include "storage/ResultFile.h"

using namespace talvik;

namespace {

const int FILES = 3000;
const int ROUNDS = 10;

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::string make_folder(const char* what) {
    const char* tmp = getenv("TMPDIR");
    std::string path = std::string(tmp ? tmp : "/tmp") + "/talvik-bench-save-" + what + "-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : "";
}

void remove_folder(const std::string& folder) {
    if (system(("rm -rf '" + folder + "'").c_str()) != 0)
        fprintf(stderr, "bench_save_results: cannot remove %s\n", folder.c_str());
}

// Answers of the size a contest saves: a JSON text of a few kilobytes.
std::string answers(int i) {
    std::string text = "{\"answers\":[";
    for (int q = 0; q < 200; ++q)
        text += std::to_string((q * 7 + i) % 97) + ",";
    return text + "0],\"time\":" + std::to_string(i) + "}";
}

// Saves first to first + count - 1; the bytes of the first file, for the
// plain loop.
double time_saves(const std::string& folder, int first, int count, std::vector<uint8_t>* first_file) {
    EncryptionKey key = key_from_password("bench-password");
    const char* folders[] = {folder.c_str()};
    double start = now_ms();
    for (int i = first; i < first + count; ++i) {
        std::string data = answers(i), label = "pupil-" + std::to_string(i);
        std::string name = save_result_file(data.data(), uint32_t(data.size()), folders, 1, label.data(),
                                            uint32_t(label.size()), key, "K1", 2);
        if (name.empty())
            return -1;
        if (i == 0) {
            FILE* f = fopen((folder + "/" + name).c_str(), "rb");
            if (!f)
                return -1;
            first_file->resize(1 << 20);
            first_file->resize(fread(first_file->data(), 1, first_file->size(), f));
            fclose(f);
        }
    }
    return now_ms() - start;
}

double time_plain_loop(const std::string& folder, int first, int count, const std::vector<uint8_t>& bytes) {
    double start = now_ms();
    for (int i = first; i < first + count; ++i) {
        std::string path = folder + "/file-" + std::to_string(i);
        std::string temp = path + ".tmp";
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || fsync(fd) != 0 ||
            close(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0)
            return -1;
    }
    return now_ms() - start;
}

}  // namespace

int main() {
    std::string saves_folder = make_folder("results"), plain_folder = make_folder("plain");
    if (saves_folder.empty() || plain_folder.empty()) {
        fprintf(stderr, "bench_save_results: cannot make a folder in TMPDIR\n");
        return 1;
    }
    std::vector<uint8_t> bytes;
    double saves_ms = 0, plain_ms = 0;
    const int per_round = FILES / ROUNDS;
    for (int round = 0; round < ROUNDS && saves_ms >= 0 && plain_ms >= 0; ++round) {
        double saves = time_saves(saves_folder, round * per_round, per_round, &bytes);
        double plain = saves >= 0 ? time_plain_loop(plain_folder, round * per_round, per_round, bytes) : -1;
        saves_ms = saves < 0 ? -1 : saves_ms + saves;
        plain_ms = plain < 0 ? -1 : plain_ms + plain;
    }
    remove_folder(saves_folder);
    remove_folder(plain_folder);
    if (saves_ms < 0 || plain_ms < 0) {
        fprintf(stderr, "bench_save_results: a save or a plain write failed\n");
        return 1;
    }
    printf("save_results, %d files of %zu bytes in one folder\n", FILES, bytes.size());
    printf("  save_result_file:                  %8.1f ms  %6.0f files/s\n", saves_ms, FILES / saves_ms * 1000);
    printf("  write, fsync, rename (plain loop): %8.1f ms  %6.0f files/s\n", plain_ms, FILES / plain_ms * 1000);
    printf("  saves / plain loop: %.2f   goal <= 1.2\n", saves_ms / plain_ms);
    return 0;
}
