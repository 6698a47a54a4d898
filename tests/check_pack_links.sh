#!/bin/sh
# talvik-pack is built on base/ and storage/ alone: neither its symbols nor
# its libraries may reach SDL or Lua (or the window system SDL brings).
set -eu
exe=$1
symbols=$(nm -D --undefined-only "$exe" | grep -E ' (SDL_|lua_|luaL_|luaopen_)' || true)
libraries=$(ldd "$exe" | grep -E 'libSDL2|liblua|libX11|libcairo|libfontconfig' || true)
if [ -n "$symbols$libraries" ]; then
    echo "talvik-pack needs what it must not:"
    printf '%s\n' "$symbols" "$libraries"
    exit 1
fi
