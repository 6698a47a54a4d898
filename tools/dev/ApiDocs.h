// What talvik-dev api writes from the description: the reference in
// Markdown and the Lua Language Server definitions.
#pragma once

#include <string>

#include "tools/dev/ApiModel.h"

namespace talvik {

std::string api_markdown(const Api& api);
// A "---@meta" file: enumerations as string aliases, classes for the
// object types and table shapes, the globals typed.
std::string api_luals(const Api& api);
// A .luarc.json for a contest folder that uses the definitions at path.
std::string sample_luarc(const std::string& definitions_dir);

}  // namespace talvik
