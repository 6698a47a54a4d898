// UTF-8 <-> UTF-16 for the Windows platform layer. Characters beyond the
// first plane become surrogate pairs and back; malformed input fails.
#pragma once

#include <string>
#include <vector>

namespace talvik {

bool utf8_to_utf16(const char* text, std::wstring& out);
bool utf16_to_utf8(const wchar_t* text, std::string& out);
// The UTF-16 command line that the C runtime splits back into these
// arguments; false when one is not UTF-8.
bool command_line_utf16(const std::vector<std::string>& argv, std::wstring& line);

}  // namespace talvik
