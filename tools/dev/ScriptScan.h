// A static look at one contest script, token by token: calls on objects
// whose type can be seen (the globals, and locals assigned from a call that
// returns a class or named as a handler's parameter) are checked against
// the API description for the method's name and the number of arguments,
// and file names given as literals to the loading methods are collected.
#pragma once

#include <string>
#include <vector>

#include "tools/dev/ApiModel.h"
#include "tools/dev/FolderCheck.h"

namespace talvik {

struct NamedFile {
    std::string method;  // load_svg, try_chain_vfs_encrypted, ...
    std::string name;
    int line;
};

// Adds its findings to the report; the file names to names.
void scan_script(const Api& api, const std::string& file, const std::string& source, CheckReport& report,
                 std::vector<NamedFile>& names);

// Whether the script assigns the global (function name() or name = ...,
// not after "local"), as far as the tokens show; for when luacheck is not
// there to tell.
bool script_sets_global(const std::string& source, const std::string& name);

}  // namespace talvik
