// Result files written with hostile labels (zero bytes, bytes that are not
// UTF-8, long ones), key names of every length, weak and strong keys, and
// folder lists naming the same folder in several spellings, missing
// folders, a file, a link, odd names; then every file written is read back.
// Whenever a result is reported saved, each copy must read back to exactly
// what was saved; whenever one given folder exists, the save must succeed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ByteBuffer.h"
#include "storage/EncryptionKey.h"
#include "fuzz/FuzzSupport.h"
#include "storage/ResultFile.h"

using namespace talvik;

namespace {

const char* const FOLDERS[] = {
    "a",    "a/", "a//",  "./a",  "a/.",      "b/../a", "b",    "b/c", "missing", "missing/deeper",
    "file", "",   "link", "bs\\", "\xff\xfe", "sp ace", "%s%n",
};
constexpr unsigned NUM_FOLDERS = sizeof FOLDERS / sizeof FOLDERS[0];

void make_tree(const ScratchDir& scratch) {
    mkdir(scratch.file("a").c_str(), 0755);
    mkdir(scratch.file("b").c_str(), 0755);
    mkdir(scratch.file("b/c").c_str(), 0755);
    mkdir(scratch.file("bs\\").c_str(), 0755);
    mkdir(scratch.file("\xff\xfe").c_str(), 0755);
    mkdir(scratch.file("sp ace").c_str(), 0755);
    mkdir(scratch.file("%s%n").c_str(), 0755);
    scratch.write("file", "x", 1);
    if (symlink("a", scratch.file("link").c_str()) != 0)
        abort();
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string bytes(FuzzInput& in, size_t max) {
    std::string out(in.pick(unsigned(max) + 1), '\0');
    for (char& c : out)
        c = char(in.byte());
    return out;
}

void check_copy(const std::string& path, const std::string& label, const std::string& data, const EncryptionKey& key) {
    ByteBuffer file;
    if (!file.read_file(path.c_str()))
        abort();
    ResultFileHeader header;
    if (parse_result_header(file.data(), file.size(), &header) != ResultReadStatus::OK)
        abort();
    if (header.label_size != label.size() || std::memcmp(header.label, label.data(), label.size()) != 0)
        abort();
    ByteBuffer read_back;
    if (read_result_payload(header, key, read_back) != ResultReadStatus::OK)
        abort();
    if (read_back.size() != data.size() || (data.size() && std::memcmp(read_back.data(), data.data(), data.size())))
        abort();
}

void save_once(FuzzInput& in, const ScratchDir& scratch) {
    std::vector<std::string> folders;
    for (unsigned n = in.pick(MAX_RESULT_DIRECTORIES + 1); n > 0; --n) {
        std::string folder = FOLDERS[in.pick(NUM_FOLDERS)];
        if (in.byte() % 8 == 0)
            folder += std::string(in.pick(250) + 1, 'w');
        folders.push_back(scratch.path() + "/" + folder);
    }
    std::vector<const char*> folder_names;
    bool any_folder = false;
    for (const std::string& f : folders) {
        folder_names.push_back(f.c_str());
        any_folder = any_folder || is_directory(f);
    }
    std::string label = bytes(in, 64);
    std::string key_name = in.byte() % 16 ? std::string(1, char(in.byte())) + "K" : bytes(in, 4);
    EncryptionKey key = key_from_password(in.text(PASSWORD_MAX_CHARS).c_str());
    std::string data = bytes(in, 200);
    ByteBuffer probe;
    bool weak = !probe.encrypt(key);

    std::string name =
        save_result_file(data.data(), uint32_t(data.size()), folder_names.data(), int(folder_names.size()),
                         label.data(), uint32_t(label.size()), key, key_name.data(), key_name.size());
    // A reader ends the label at its first zero byte: such a label is refused.
    bool refusable =
        weak || key_name.size() != RESULT_KEY_NAME_LENGTH || !any_folder || label.find('\0') != std::string::npos;
    if (name.empty()) {
        if (!refusable)
            abort();
        return;
    }
    int copies = 0;
    for (const std::string& f : folders) {
        std::string path = f + (f.empty() || f.back() == '/' ? "" : "/") + name;
        if (access(path.c_str(), F_OK) == 0) {
            check_copy(path, label, data, key);
            ++copies;
        }
    }
    if (copies == 0)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    ScratchDir& scratch = ScratchDir::get();
    make_tree(scratch);
    FuzzInput in(data, size);
    for (unsigned saves = in.pick(3) + 1; saves > 0; --saves)
        save_once(in, scratch);
    scratch.clear();
    return 0;
}
