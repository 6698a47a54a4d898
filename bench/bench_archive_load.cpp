// Archives of about 100 MiB: loading one the way start-up does (in a fresh
// process, for its peak memory) against zlib's own inflate of the same
// stream, and packing its folder with talvik-pack against today's single
// compress2 stream, gzip -9 and pigz -9 over the same bytes. Then the same
// folder as a DES task archive and as a sealed one, each loaded the way
// try_chain_vfs_encrypted does, and the passphrase derivation alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "base/ByteBuffer.h"
#include "storage/EncryptionKey.h"
#include "storage/PackedFile.h"
#include "storage/Sealed.h"
#include "storage/VFS.h"

using namespace talvik;

extern char** environ;

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Files of mixed content: some text-like, some noisy, so the stream is
// neither trivial nor incompressible. Written below folder, and added to vfs.
void make_contest(uint32_t target_bytes, const std::string& folder, VFS& vfs) {
    std::mt19937 rng(12345);
    std::vector<uint8_t> content;
    uint32_t total = 0;
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/content").c_str(), 0755);
    const char script[] = "function setup() end";
    vfs.add_entry("Talvik_main.lua", script, sizeof script - 1);
    FILE* init = fopen((folder + "/Talvik_main.lua").c_str(), "wb");
    if (!init || fputs(script, init) < 0 || fclose(init) != 0) {
        perror("Talvik_main.lua");
        exit(1);
    }
    for (int i = 0; total < target_bytes; ++i) {
        uint32_t size = 64 * 1024 + rng() % (512 * 1024);
        if (size > target_bytes - total)
            size = target_bytes - total;
        content.resize(size);
        for (uint32_t j = 0; j < size; ++j)
            content[j] = (i % 3 == 0) ? uint8_t(rng()) : uint8_t('a' + (rng() % 7 == 0 ? rng() % 26 : j % 13));
        std::string name = "content/file_" + std::to_string(i) + ".bin";
        vfs.add_entry(name.c_str(), content.data(), size);
        FILE* f = fopen((folder + "/" + name).c_str(), "wb");
        if (!f || fwrite(content.data(), 1, size, f) != size || fclose(f) != 0) {
            perror(name.c_str());
            exit(1);
        }
        total += size;
    }
}

bool write_bytes(const std::string& path, const uint8_t* data, uint32_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    bool ok = f && fwrite(data, 1, size, f) == size;
    return f && fclose(f) == 0 && ok;
}

long file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// Runs a program to its end; returns its wall time in ms, negative on failure.
// A running process's peak RSS so far, in KiB (0 when it cannot be read).
long peak_rss_kib(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    long kib = 0;
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    if (f)
        fclose(f);
    return kib;
}

// The program's time in ms (-1 when it fails) and, when asked, its peak RSS.
double run_timed(std::vector<std::string> argv, const char* output_path, long* peak_kib = nullptr) {
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output_path)
        posix_spawn_file_actions_addopen(&actions, 1, output_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    double t0 = now_ms();
    pid_t pid;
    int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    // The peak is read while the program runs: the kernel's figure after
    // it ends counts the memory this process held when it started it.
    int status = 0;
    long peak = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (peak_kib)
            peak = std::max(peak, peak_rss_kib(pid));
        usleep(5000);
    }
    double elapsed = now_ms() - t0;
    if (peak_kib)
        *peak_kib = peak;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? elapsed : -1;
}

const char PASSWORD[] = "Bench+Pass7";
const char PASSPHRASE[] = "bodiku-lamiso-tarupi-vunoka-hisuma-golitu";

// The child: start-up's load of the archive (plain), or a task archive's
// (des, sealed), timed inside the process.
int load_child(const char* kind, const char* path) {
    double t0 = now_ms();
    ByteBuffer image;
    VFS vfs;
    EncryptionKey des = key_from_password(PASSWORD);
    PassphraseKey sealed = key_from_passphrase(PASSPHRASE, strlen(PASSPHRASE));
    PackedFileStatus read = strcmp(kind, "sealed") == 0 ? read_sealed_file(path, sealed, image)
                            : strcmp(kind, "des") == 0  ? read_packed_file(path, &des, image)
                                                        : read_packed_file(path, nullptr, image);
    if (read != PackedFileStatus::OK || !vfs.load_from_buffer(image))
        return 1;
    double elapsed = now_ms() - t0;
    // The high-water mark of this process image alone, not of its parent.
    long peak_kib = -1;
    FILE* status = fopen("/proc/self/status", "r");
    char line[256];
    while (status && fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %ld kB", &peak_kib) == 1)
            break;
    if (status)
        fclose(status);
    printf("%.3f %ld\n", elapsed, peak_kib);
    return 0;
}

bool have_program(const char* name) {
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

}  // namespace

// The best of five fresh-process loads: its time and the largest peak.
bool best_load(const char* self, const std::string& work, const char* kind, const std::string& path, double& best_ms,
               long& peak_kib) {
    best_ms = 1e30;
    peak_kib = 0;
    for (int run = 0; run < 5; ++run) {
        std::string timing = work + "/load-time";
        if (run_timed({self, "--load", kind, path}, timing.c_str()) < 0)
            return false;
        FILE* f = fopen(timing.c_str(), "r");
        double load_ms = 0;
        long peak = 0;
        if (!f || fscanf(f, "%lf %ld", &load_ms, &peak) != 2)
            return false;
        fclose(f);
        best_ms = std::min(best_ms, load_ms);
        peak_kib = std::max(peak_kib, peak);
    }
    return true;
}

// The task archives of the same folder: DES and sealed, packed by talvik-pack
// and loaded as a script's try_chain_vfs_encrypted does; then the
// derivation that the sealed load includes, alone.
bool task_archives(const char* self, const std::string& work, uint32_t image_size) {
    const std::string password_file = work + "/password", passphrase_file = work + "/passphrase";
    FILE* f = fopen(password_file.c_str(), "w");
    FILE* g = fopen(passphrase_file.c_str(), "w");
    if (!f || !g || fprintf(f, "%s\n", PASSWORD) < 0 || fprintf(g, "%s\n", PASSPHRASE) < 0 || fclose(f) != 0 ||
        fclose(g) != 0)
        return false;
    chmod(password_file.c_str(), 0600);
    chmod(passphrase_file.c_str(), 0600);
    printf("task archives (the same folder):\n");
    struct Kind {
        const char* name;
        const char* option;
        const std::string& secret;
    };
    const Kind kinds[] = {{"des", "--encrypt", password_file}, {"sealed", "--sealed", passphrase_file}};
    for (const Kind& kind : kinds) {
        std::string path = work + "/" + kind.name + ".bin";
        if (run_timed({TALVIK_PACK_EXE, "pack", "--no-check", kind.option, "--password-file", kind.secret,
                       work + "/contest", path},
                      nullptr) < 0)
            return false;
        double ms = 0;
        long peak = 0;
        if (!best_load(self, work, kind.name, path, ms, peak))
            return false;
        printf("  %-7s load:              %8.1f ms, peak RSS %.1f MiB = image + %.1f MiB (%.1f MiB file)\n", kind.name,
               ms, peak / 1024.0, peak / 1024.0 - image_size / 1048576.0, file_size(path) / 1048576.0);
    }
    PassphraseKey key = key_from_passphrase(PASSPHRASE, strlen(PASSPHRASE));
    uint8_t salt[SEALED_SALT_SIZE] = {};
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        SealedKey derived;
        salt[0] = uint8_t(run);
        double t0 = now_ms();
        if (!derive_sealed_key(key, salt, DEFAULT_KDF_PARAMS, derived))
            return false;
        best = std::min(best, now_ms() - t0);
    }
    printf("  passphrase derivation:     %8.1f ms (scrypt 2^%u, %u, %u: %.0f MiB; goal 100-500 ms on a school PC)\n",
           best, DEFAULT_KDF_PARAMS.log2_n, DEFAULT_KDF_PARAMS.r, DEFAULT_KDF_PARAMS.p,
           128.0 * DEFAULT_KDF_PARAMS.r * (1u << DEFAULT_KDF_PARAMS.log2_n) / 1048576.0);
    return true;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--load") == 0)
        return load_child(argv[2], argv[3]);

    char work_template[] = "/tmp/talvik-bench-XXXXXX";
    if (!mkdtemp(work_template)) {
        perror("bench folder");
        return 1;
    }
    const std::string work = work_template;
    const uint32_t IMAGE_BYTES = 90u * 1024 * 1024;
    const std::string image_path = work + "/image.bin";
    uint32_t image_size = 0, num_entries = 0;
    uLongf single_len = 0;
    double t_single = 0;
    {
        VFS source;
        make_contest(IMAGE_BYTES, work + "/contest", source);
        ByteBuffer image;
        source.write_image(image);
        image_size = image.size();
        num_entries = source.num_entries();
        write_bytes(image_path, image.data(), image.size());

        // Today's stream: one compress2 call at level 9, on one core.
        single_len = compressBound(image_size);
        std::vector<uint8_t> single(single_len);
        t_single = now_ms();
        compress2(single.data(), &single_len, image.data(), image_size, 9);
        t_single = now_ms() - t_single;
    }
    // Released before the programs below start: a child's peak RSS counts
    // what its parent held when it started.

    const std::string archive_path = work + "/data_base.bin";
    long pack_kib = 0, pigz_kib = 0;
    double t_pack =
        run_timed({TALVIK_PACK_EXE, "pack", "--no-check", work + "/contest", archive_path}, nullptr, &pack_kib);
    long packed_size = file_size(archive_path);
    double t_gzip = have_program("gzip") ? run_timed({"gzip", "-9", "-c", image_path}, (work + "/gz").c_str()) : -1;
    long gzip_size = file_size(work + "/gz");
    double t_pigz =
        have_program("pigz") ? run_timed({"pigz", "-9", "-c", image_path}, (work + "/pigz").c_str(), &pigz_kib) : -1;
    long pigz_size = file_size(work + "/pigz");

    printf("archive: %.1f MiB image in %u files, %.1f MiB packed\n", image_size / 1048576.0, num_entries,
           packed_size / 1048576.0);
    printf("packing:\n");
    printf("  compress2 -9, one stream:  %8.0f ms  %10u bytes (the packer before)\n", t_single, uint32_t(single_len));
    printf(
        "  talvik-pack pack:          %8.0f ms  %10ld bytes  size %.4fx compress2 (goal <= 1.0), "
        "time %.2f s (goal <= 5 s)\n",
        t_pack, packed_size - 4, double(packed_size - 4) / double(single_len), t_pack / 1000);
    if (t_gzip >= 0)
        printf("  gzip -9:                   %8.0f ms  %10ld bytes  talvik-pack time %.3fx gzip\n", t_gzip, gzip_size,
               t_pack / t_gzip);
    if (t_pigz >= 0)
        printf("  pigz -9:                   %8.0f ms  %10ld bytes  talvik-pack time %.3fx pigz (goal <= 1.2)\n",
               t_pigz, pigz_size, t_pack / t_pigz);
    printf("  peak RSS: talvik-pack %.1f MiB (goal <= 64 MiB)", pack_kib / 1024.0);
    if (t_pigz >= 0)
        printf(", pigz -9 %.1f MiB", pigz_kib / 1024.0);
    printf("\n");

    // Loading: the best of five runs each.
    ByteBuffer packed;
    if (t_pack < 0 || !packed.read_file(archive_path.c_str()))
        return 1;
    char self[4096];
    ssize_t self_len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (self_len <= 0)
        return 1;
    self[self_len] = '\0';
    double best_inflate = 1e30, best_plain = 1e30;
    long peak_kib = 0;
    for (int run = 0; run < 5; ++run) {
        // Into fresh memory, as any loader must.
        double t0 = now_ms();
        uint8_t* out = static_cast<uint8_t*>(malloc(image_size));
        uLongf out_len = image_size;
        if (uncompress(out, &out_len, packed.data() + 4, packed.size() - 4) != Z_OK)
            return 1;
        best_inflate = std::min(best_inflate, now_ms() - t0);
        free(out);
    }
    if (!best_load(self, work, "plain", archive_path, best_plain, peak_kib))
        return 1;
    printf("loading:\n");
    printf("  zlib uncompress alone:     %8.1f ms (into a new block)\n", best_inflate);
    printf("  start-up load:             %8.1f ms (read_packed_file + VFS::load_from_buffer, fresh process)\n",
           best_plain);
    printf("  ratio:                     %8.3f (goal <= 0.6)\n", best_plain / best_inflate);
    printf("  peak RSS of that process:  %8.1f MiB = image + %.1f MiB (goal <= image + 16 MiB)\n", peak_kib / 1024.0,
           peak_kib / 1024.0 - image_size / 1048576.0);

    if (!task_archives(self, work, image_size))
        return 1;

    std::string cleanup = "rm -rf '" + work + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
