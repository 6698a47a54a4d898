/*
 * Builds the start-up failure text in two parts, the reason for the exit status and then advice
 * about the log, with a blank line between them. The result goes to platform_show_failure, which
 * shows nothing on Linux; no state is kept between calls.
 */
#include "host/StartupFailure.h"

#include <cstdlib>
#include <string>

#include "base/ContestConfig.h"
#include "base/Filesystem.h"
#include "base/Log.h"
#include "base/Platform.h"

namespace talvik {

namespace {

// Only statuses 2 to 5 put the archive's name in the sentence, so 1 and the default still read
// well when archive is empty.
std::string reason(int status, const std::string& archive) {
    switch (status) {
    case 1: return "The program could not set up its window or its script engine on this computer.";
    case 2:
        return "The contest file " + archive +
               " is not beside the program, or it cannot be read. Put the file from the organiser into the "
               "program's folder.";
    case 3:
    case 4:
        return "The contest file " + archive +
               " is damaged: it cannot be unpacked. Copy it again from what the organiser sent.";
    case 5:
        return "The file " + archive +
               " holds no contest: its start script is missing. Check that it is the file the organiser sent.";
    // Status 6 lands here, as does any number without a case: a new exit status needs its own
    // case, or the scripts are blamed.
    default: return "The contest's scripts stopped with an error while the contest was starting.";
    }
}

// log_moved matters only when there is a log path; without one the user learns how to get a log.
std::string where_the_log_is(bool log_moved) {
    const char* path = log_file_path();
    if (!path)
        return std::string("For a log, start the program with the switch --log-to-file: it then writes the file ") +
               LOG_FILE_NAME + " beside itself. Send that file to the organiser.";
    std::string text = log_moved ? "The program's folder cannot be written, so the log is in the temporary folder:\n"
                                 : "The log is the file\n";
    return text + path + "\nSend that file to the organiser.";
}

}  // namespace

// A null archive becomes an empty string first, since a std::string must not be built from null.
void report_startup_failure(int status, const char* archive, bool log_moved) {
    std::string text = reason(status, archive ? archive : "") + "\n\n" + where_the_log_is(log_moved);
    platform_show_failure("Talvik could not start", text.c_str());
}

}  // namespace talvik
