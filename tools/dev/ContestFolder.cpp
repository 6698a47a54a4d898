/*
 * Reads a contest folder from disk into a VFS, and works out which script starts it and which
 * directory its data goes by. load_contest_folder lists the names, then reads and adds the files
 * one at a time, stopping at the first failure with the reason in error.
 */
#include "tools/dev/ContestFolder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/Filesystem.h"
#include "storage/FolderFiles.h"
#include "storage/VFS.h"

namespace talvik {

namespace fs = std::filesystem;

const char BASE_INIT_SCRIPT[] = "Talvik_main.lua";
const char DEMO_INIT_SCRIPT[] = "Talvik_Demo_main.lua";

bool list_contest_files(const std::string& folder, std::vector<std::string>& names, std::string& error) {
    FolderFiles found;
    bool collected = collect_folder_files(folder, FolderWalk(), found, error);
    // names is replaced even when the walk fails.
    names = std::move(found.names);
    return collected;
}

bool read_file_bytes(const std::string& path, std::string& bytes) {
    FILE* f = platform_fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bytes.clear();
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool load_contest_folder(const std::string& folder, VFS& vfs, std::string& error) {
    std::vector<std::string> names;
    if (!list_contest_files(folder, names, error))
        return false;
    for (const std::string& name : names) {
        std::string bytes;
        // The size is passed on as 32 bits, so a larger file is refused, not cut short.
        if (!read_file_bytes(folder + "/" + name, bytes) || bytes.size() > 0xFFFFFFFFu) {
            error = "cannot read " + folder + "/" + name;
            return false;
        }
        if (!vfs.add_entry(name.c_str(), bytes.data(), uint32_t(bytes.size()))) {
            error = "cannot add " + name + " to the archive";
            return false;
        }
    }
    return true;
}

// The demo script is also the fallback, returned without checking that names has it.
const char* contest_init_script(const std::vector<std::string>& names, bool demo_argument) {
    if (!demo_argument && std::find(names.begin(), names.end(), BASE_INIT_SCRIPT) != names.end())
        return BASE_INIT_SCRIPT;
    return DEMO_INIT_SCRIPT;
}

std::string contest_data_directory(const std::string& folder) {
    fs::path parent = fs::absolute(fs::u8path(folder)).lexically_normal();
    // "/a/game/" ends in an empty filename; dropping it gives "/a/game", so both spellings return
    // "/a/".
    if (!parent.has_filename())
        parent = parent.parent_path();
    return parent.parent_path().u8string() + "/";
}

}  // namespace talvik
