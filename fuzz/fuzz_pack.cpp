// talvik-pack's readers in process: the input, after a mode byte, becomes
// the file that `list` and `extract` open (as it stands, or as an archive
// image that is packed or encrypted first so that the layers behind are
// reached) or the result file and password table of `results`.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/ByteBuffer.h"
#include "storage/EncryptedArchive.h"
#include "storage/EncryptionKey.h"
#include "fuzz/FuzzSupport.h"
#include "tools/pack/PackCommands.h"

using namespace talvik;

namespace {

const char PASSWORD[] = "FuzzKey123x";

// The commands print their listings and complaints; the run stays quiet.
class Quiet {
public:
    Quiet() {
        fflush(stdout);
        fflush(stderr);
        m_out = dup(1);
        m_err = dup(2);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~Quiet() {
        fflush(stdout);
        fflush(stderr);
        dup2(m_out, 1);
        dup2(m_err, 2);
        close(m_out);
        close(m_err);
    }

private:
    int m_out, m_err;
};

void archive_commands(ByteBuffer& file, const EncryptionKey* key, const ScratchDir& scratch) {
    if (!scratch.write("archive.bin", file.data(), file.size()))
        abort();
    std::string archive = scratch.file("archive.bin");
    Quiet quiet;
    ArchiveKey keys;
    keys.des = key;
    list_command(archive.c_str(), keys);
    extract_command(archive.c_str(), scratch.file("out").c_str(), keys);
}

// The result file is the rest of the input as it stands, or a header in
// the clear and the rest packed and encrypted behind it.
void results(FuzzInput& in, const EncryptionKey& key, const ScratchDir& scratch) {
    // A table line for the key name the file is likely to carry, then
    // whatever the input says, as the passwords file.
    std::string table = std::string("AB ") + PASSWORD + "\n" + in.text(256);
    bool build = in.byte() & 1;
    std::string rest;
    if (build)
        rest = "AB2015" + in.text(64) + std::string(1, '\0');
    ByteBuffer payload;
    payload.assign(in.rest(), uint32_t(in.rest_size()));
    if (build && payload.compress() >= 0 && payload.encrypt(key))
        rest.append(reinterpret_cast<const char*>(payload.data()), payload.size());
    else
        rest.append(reinterpret_cast<const char*>(in.rest()), in.rest_size());
    if (!scratch.write("passwords", table.data(), table.size()) ||
        !scratch.write("Result.tvk", rest.data(), rest.size()))
        abort();
    std::string passwords = scratch.file("passwords"), result = scratch.file("Result.tvk");
    std::vector<const char*> paths = {result.c_str(), result.c_str()};
    Quiet quiet;
    results_command(passwords.c_str(), paths);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 18))
        return 0;
    static const EncryptionKey key = key_from_password(PASSWORD);
    ScratchDir& scratch = ScratchDir::get();
    FuzzInput in(data, size);
    unsigned mode = in.pick(5);
    ByteBuffer file;
    if (mode < 4)
        file.assign(in.rest(), uint32_t(in.rest_size()));
    switch (mode) {
    case 0: archive_commands(file, nullptr, scratch); break;
    case 1:
        if (file.compress() >= 0)
            archive_commands(file, nullptr, scratch);
        break;
    case 2: archive_commands(file, &key, scratch); break;
    case 3:
        if (encrypt_archive_image(file, key))
            archive_commands(file, &key, scratch);
        break;
    default: results(in, key, scratch); break;
    }
    scratch.clear();
    return 0;
}
