// talvik-pack: the contest authors' tool for archives.
//   talvik-pack pack DIR OUT
//   talvik-pack list ARCHIVE
//   talvik-pack extract ARCHIVE DIR
#include <cstdio>
#include <cstring>
#include <string>

#include "PackCommands.h"

namespace {

const char USAGE[] =
    "Usage:\n"
    "  talvik-pack pack DIR OUT          pack every regular file below DIR into the archive OUT\n"
    "  talvik-pack list ARCHIVE          print the name and size of each file in ARCHIVE\n"
    "  talvik-pack extract ARCHIVE DIR   write the files of ARCHIVE below DIR\n"
    "  talvik-pack --help                show this text\n";

int usage_error(const char* message) {
    fprintf(stderr, "talvik-pack: %s\n%s", message, USAGE);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage_error("no command given");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(USAGE, stdout);
        return 0;
    }
    if (command == "pack") {
        if (argc != 4)
            return usage_error("pack takes DIR and OUT");
        return pack_command(argv[2], argv[3]);
    }
    if (command == "list") {
        if (argc != 3)
            return usage_error("list takes ARCHIVE");
        return list_command(argv[2]);
    }
    if (command == "extract") {
        if (argc != 4)
            return usage_error("extract takes ARCHIVE and DIR");
        return extract_command(argv[2], argv[3]);
    }
    return usage_error(("unknown command '" + command + "'").c_str());
}
