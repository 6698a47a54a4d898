#include "tools/dev/DevCommands.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/dev/FolderCheck.h"
#include "base/Log.h"

namespace {

// --for-pack: as talvik-pack runs it, on a folder that may be a task
// archive's, silent when there is nothing to say.
int check_command(int argc, char** argv) {
    bool for_pack = argc == 2 && strcmp(argv[0], "--for-pack") == 0;
    if (argc != 1 && !for_pack) {
        fprintf(stderr, "talvik-dev: check takes FOLDER\n");
        return 2;
    }
    // The loaders' own reasons go to standard error, the report to standard output.
    log_to_stream(stderr);
    log_init(LOG_INFO, nullptr);
    // A folder that cannot be read is the packer's to report.
    std::error_code ec;
    if (for_pack && !std::filesystem::is_directory(std::filesystem::u8path(argv[1]), ec)) return 0;
    CheckReport report = check_contest_folder(argv[argc - 1], !for_pack);
    if (for_pack && report.messages.empty()) return 0;
    return print_check_report(report, stdout, for_pack ? "talvik-pack" : "talvik-dev");
}

}  // namespace

int dev_command(const std::string& command, int argc, char** argv) {
    if (command == "check") return check_command(argc, argv);
    fprintf(stderr, "talvik-dev: unknown command '%s'\n", command.c_str());
    return 2;
}
