// A contest folder as the runtime would see it packed: its files by
// archive name ("/" separators), hidden files and folders left out, as
// talvik-pack leaves them out (storage/FolderFiles.h).
#pragma once

#include <string>
#include <vector>

namespace talvik {

class VFS;

extern const char BASE_INIT_SCRIPT[];
extern const char DEMO_INIT_SCRIPT[];

// The files talvik-pack would pack, sorted, or false with the reason.
bool list_contest_files(const std::string& folder, std::vector<std::string>& names, std::string& error);
bool read_file_bytes(const std::string& path, std::string& bytes);
// Adds every file of the folder to an empty archive.
bool load_contest_folder(const std::string& folder, VFS& vfs, std::string& error);
// The init script the runtime would start: the demonstration one when the
// first argument is "demo" or the folder has no "Talvik_main.lua".
const char* contest_init_script(const std::vector<std::string>& names, bool demo_argument);
// The folder that stands for the executable's: where data files (task
// archives) are looked for, the folder's parent.
std::string contest_data_directory(const std::string& folder);

}  // namespace talvik
