#include "storage/FolderFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace talvik {

namespace fs = std::filesystem;

namespace {

// Paths are UTF-8 text; std::filesystem would read them in the locale's
// encoding on some systems.
fs::path utf8_path(const std::string& text) { return fs::u8path(text); }

struct Walk {
    const std::string& root;
    const FolderWalk& options;
    bool output_exists;
    fs::path output;
    std::vector<fs::path> open_folders;  // the folders being walked, root first
    FolderFiles& found;
    std::string& error;
};

// A folder reached through a link that leads back to one of the folders
// being walked would be walked again and again.
bool leads_back(const fs::path& folder, const Walk& walk) {
    std::error_code ec;
    for (const fs::path& open : walk.open_folders)
        if (fs::equivalent(folder, open, ec))
            return true;
    return false;
}

bool collect(Walk& walk, const std::string& relative) {
    std::string dir = relative.empty() ? walk.root : walk.root + "/" + relative;
    std::error_code ec;
    fs::directory_iterator it(utf8_path(dir), ec);
    if (ec) {
        walk.error = "cannot read directory " + dir + ": " + ec.message();
        return false;
    }
    std::vector<std::string> children;
    for (; it != fs::directory_iterator(); it.increment(ec))
        children.push_back(it->path().filename().u8string());
    if (ec) {
        walk.error = "cannot read directory " + dir + ": " + ec.message();
        return false;
    }
    std::sort(children.begin(), children.end());
    walk.open_folders.push_back(utf8_path(dir));
    for (const std::string& name : children) {
        std::string child = relative.empty() ? name : relative + "/" + name;
        fs::path path = utf8_path(walk.root + "/" + child);
        fs::file_status status = fs::status(path, ec);
        if (ec) {
            walk.error = "cannot read " + walk.root + "/" + child + ": " + ec.message();
            return false;
        }
        bool folder = fs::is_directory(status);
        if (!folder && !fs::is_regular_file(status)) {
            walk.found.left_out.push_back({child, LeftOut::NOT_A_FILE});
        } else if (name[0] == '.' && !walk.options.include_hidden) {
            walk.found.left_out.push_back({child, folder ? LeftOut::HIDDEN_FOLDER : LeftOut::HIDDEN_FILE});
        } else if (folder && leads_back(path, walk)) {
            walk.found.left_out.push_back({child, LeftOut::LINK_BACK});
        } else if (folder) {
            if (!collect(walk, child))
                return false;
        } else if (walk.output_exists && fs::equivalent(path, walk.output, ec)) {
            // The archive of an earlier run would otherwise go into this one.
            walk.found.left_out.push_back({child, LeftOut::OUTPUT});
        } else {
            walk.found.names.push_back(child);
        }
    }
    walk.open_folders.pop_back();
    return true;
}

}  // namespace

bool collect_folder_files(const std::string& root, const FolderWalk& options, FolderFiles& found, std::string& error) {
    found = {};
    std::error_code ec;
    Walk walk{root, options, false, utf8_path(options.output), {}, found, error};
    walk.output_exists = !options.output.empty() && fs::exists(walk.output, ec);
    if (!collect(walk, ""))
        return false;
    // Byte-wise order: the same tree always gives the same bytes.
    std::sort(found.names.begin(), found.names.end());
    return true;
}

}  // namespace talvik
