// The files of a folder that an archive is made of, as talvik-pack packs
// them and talvik-dev sees them: every regular file below the folder by its
// archive name ("/" separators), in byte order.
#pragma once

#include <string>
#include <vector>

namespace talvik {

// Why a name below the folder is not among its files.
enum class LeftOut {
    HIDDEN_FILE,    // its name starts with "." (and hidden files are not wanted)
    HIDDEN_FOLDER,  // the same, for a folder and all below it
    LINK_BACK,      // a folder reached through a link that leads back into a folder being walked
    OUTPUT,         // the file given as FolderWalk::output
    NOT_A_FILE,     // neither a regular file nor a folder: a pipe, a device, a socket
};

struct FolderWalk {
    bool include_hidden = false;
    std::string output;  // a path left out wherever it turns up below the folder, or empty
};

struct LeftOutName {
    std::string name;  // relative to the folder, "/" separators
    LeftOut why;
};

struct FolderFiles {
    std::vector<std::string> names;
    std::vector<LeftOutName> left_out;  // in the order they were met
};

// False with the reason (a folder that cannot be read, a link that leads
// nowhere) in error.
bool collect_folder_files(const std::string& root, const FolderWalk& walk, FolderFiles& found, std::string& error);

}  // namespace talvik
