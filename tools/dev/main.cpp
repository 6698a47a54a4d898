// talvik-dev: the contest authors' kit. The API reference and editor
// definitions, a check of a contest folder, and running, recording and
// replaying a contest straight from its folder.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/Filesystem.h"
#include "base/Platform.h"
#include "tools/dev/ApiDocs.h"
#include "tools/dev/ApiModel.h"
#include "tools/dev/DevCommands.h"

using namespace talvik;

namespace {

// Goes to standard output for --help and to standard error after a usage error. Options added to a
// command have to be described here by hand.
const char USAGE[] =
    "usage:\n"
    "  talvik-dev api --markdown|--luals|--luarc [OUT]   write the API reference, the Lua Language\n"
    "                                    Server definitions or a sample .luarc.json (standard output\n"
    "                                    without OUT)\n"
    "  talvik-dev check FOLDER           check a contest folder before packing\n"
    "  talvik-dev run FOLDER [--watch] [-- ARGS...]\n"
    "                                    run the contest from its folder; --watch restarts it when a\n"
    "                                    file below the folder changes\n"
    "  talvik-dev record FOLDER --out SESSION.tvr [-- ARGS...]\n"
    "                                    run the contest and record the input\n"
    "  talvik-dev replay FOLDER SESSION.tvr [--shot T:NAME.png]... [--shots-every MS]\n"
    "                    [--out-dir DIR] [--expect DIR] [--tolerance N] [--speed max|1]\n"
    "                                    replay a session headless on a virtual clock\n"
    "  talvik-dev --help                 show this text\n";

// Returns 2, so that a caller can tell a wrong command line from the 1 that api gives when its
// output cannot be written.
int usage_error(const char* message) {
    fprintf(stderr, "talvik-dev: %s\n%s", message, USAGE);
    return 2;
}

// A null path means standard output, which stays open afterwards. An existing file at path is
// overwritten.
bool write_text(const std::string& text, const char* path) {
    FILE* f = path ? talvik::platform_fopen(path, "wb") : stdout;
    if (!f) {
        fprintf(stderr, "talvik-dev: cannot write %s\n", path);
        return false;
    }
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may reach the disk only at fclose, so its result counts too. It stands before
    // ok in the condition so that the file is closed even after a short write.
    if (path)
        ok = fclose(f) == 0 && ok;
    if (!ok)
        fprintf(stderr, "talvik-dev: cannot write %s\n", path ? path : "standard output");
    return ok;
}

// Takes the arguments after the command word: for "talvik-dev api --luals defs.lua", argc is 2,
// argv[0] is "--luals" and argv[1] is "defs.lua".
int api_command(int argc, char** argv) {
    if (argc < 1 || argc > 2)
        return usage_error("api takes --markdown, --luals or --luarc and an optional OUT");
    const char* out = argc == 2 ? argv[1] : nullptr;
    const Api& api = builtin_api();
    std::string text;
    if (strcmp(argv[0], "--markdown") == 0)
        text = api_markdown(api);
    else if (strcmp(argv[0], "--luals") == 0)
        text = api_luals(api);
    else if (strcmp(argv[0], "--luarc") == 0)
        text = sample_luarc("editor");
    else
        return usage_error("api takes --markdown, --luals or --luarc");
    // OUT is opened only once the text is complete, so an unknown option leaves an existing file
    // as it was.
    return write_text(text, out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before any use of the arguments, since it may replace both argv and the count.
    argv = talvik::platform_utf8_arguments(&argc, argv);
    if (argc < 2)
        return usage_error("no command given");
    std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        fputs(USAGE, stdout);
        return 0;
    }
    if (command == "api")
        return api_command(argc - 2, argv + 2);
    // These four share one entry point, which gets the command's name and the arguments after it;
    // its result becomes the exit status.
    if (command == "check" || command == "run" || command == "record" || command == "replay")
        return dev_command(command, argc - 2, argv + 2);
    return usage_error(("unknown command '" + command + "'").c_str());
}
