// The check of a folder before packing: talvik-dev check, run as its own
// process (it needs Lua and the loaders, which this program does not link).
#pragma once

namespace talvik {

// False when the check found errors (it has printed them on standard
// error). When talvik-dev is not beside this program, warns and passes.
bool run_folder_check(const char* folder);

}  // namespace talvik
