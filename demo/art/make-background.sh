#!/bin/sh
# Redraws the sample contest's background picture, demo/contest/images/
# background.jpg, from demo/art/Talvik_main.lua with the built talvik:
#   demo/art/make-background.sh [BUILD_DIR]
# The JPEG is committed; run this only to change the picture.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/talvik" "$work/"
"$build/tools/talvik-pack" pack "$here" "$work/data_base.bin" 2>/dev/null
(cd "$work" && ./talvik)
convert "$work/background.png" -quality 88 -sampling-factor 4:2:0 -strip \
    "$here/../contest/images/background.jpg"
echo "Wrote $here/../contest/images/background.jpg"
