// The commands of talvik-dev that work on a contest folder; each returns
// the process exit status.
#pragma once

#include <string>

namespace talvik {

int dev_command(const std::string& command, int argc, char** argv);

}  // namespace talvik
