// What a user is told when the program cannot start: the reason in plain
// words and where the log is, in a message box on Windows (whose program
// has no console) beside the log's own error lines.
#pragma once

namespace talvik {

// status: main's exit status (1 to 6); archive: the contest file's name, or
// null before one is chosen; log_moved: the log file is in the temporary
// folder because the program's folder cannot be written.
void report_startup_failure(int status, const char* archive, bool log_moved);

}  // namespace talvik
