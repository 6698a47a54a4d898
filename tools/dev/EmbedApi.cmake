# Writes OUT, a C++ source that holds the text of IN as TALVIK_API_SOURCE.
file(READ "${IN}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE "${OUT}.tmp" "// Generated from api/talvik.api.lua.\nextern const char* const TALVIK_API_SOURCE;\nextern const unsigned TALVIK_API_SOURCE_SIZE;\nstatic const unsigned char BYTES[] = {${bytes}0};\nconst char* const TALVIK_API_SOURCE = reinterpret_cast<const char*>(BYTES);\nconst unsigned TALVIK_API_SOURCE_SIZE = ${size};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
