// The check of a contest folder before it is packed: scripts compile, the
// init script defines setup, API names and argument counts are right where
// they can be seen, named files exist with that exact case, and every SVG,
// picture, font and JSON file loads as the runtime would load it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace talvik {

struct CheckMessage {
    std::string file;  // archive name, or "" for the folder
    int line = 0;      // 0 when the message is about the whole file
    bool error = true;
    std::string text;
};

struct CheckReport {
    std::vector<CheckMessage> messages;
    int errors() const;
    int warnings() const;
    void add(const std::string& file, int line, bool error, const std::string& text);
};

// A folder without an init script is a task archive's: only when the init
// script is required is its absence reported (an error); unknown globals are
// warnings, as the base archive's scripts may define them.
CheckReport check_contest_folder(const std::string& folder, bool require_init_script = true);
// "file:line: error: text" lines, then a summary on the same stream; the
// exit status: 1 with any error, else 0.
int print_check_report(const CheckReport& report, FILE* out, const char* program);

}  // namespace talvik
