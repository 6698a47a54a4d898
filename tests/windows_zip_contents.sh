#!/bin/sh
# The Windows zip unpacks clean on Windows' file systems, which ignore case:
# no two entries differ only in case. It holds what its README-windows.txt
# says it holds. Each file under licenses\ is a licence text (it grants or
# states rights), not a source file cut at the wrong line, and every library
# that README-windows.txt names has one.
#   tests/windows_zip_contents.sh ZIP
set -u
zip=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
unzip -Z1 "$zip" >"$work/entries" || exit 1
clashes=$(sed 's|/$||' "$work/entries" | tr '[:upper:]' '[:lower:]' | sort | uniq -d)
if [ -n "$clashes" ]; then
  echo "FAILED: zip entries that differ only in case:" >&2
  for clash in $clashes; do
    grep -i "^$clash/\{0,1\}\$" "$work/entries" >&2
  done
  status=1
fi
unzip -q "$zip" -d "$work/unpacked" || exit 1
for needed in talvik.exe talvik-pack.exe talvik-dev.exe data_demo.bin README-windows.txt licenses/versions.txt; do
  [ -f "$work/unpacked/$(basename "$zip" .zip)/$needed" ] ||
    { echo "FAILED: the zip holds no $needed" >&2; status=1; }
done
licences=$(find "$work/unpacked" -path '*/licenses/*' -type f ! -name versions.txt | sort)
[ -n "$licences" ] || { echo "FAILED: no licences in the zip" >&2; status=1; }
for file in $licences; do
  name=${file#"$work/unpacked/"}
  if ! grep -qiE 'licen[cs]e|permission is hereby granted|copyright' "$file"; then
    echo "FAILED: $name states no licence" >&2
    status=1
  elif grep -qE '^[[:space:]]*#[[:space:]]*(define|include|ifndef|endif)\b' "$file"; then
    echo "FAILED: $name holds C source, not a licence" >&2
    status=1
  fi
done
# What the programs and the demonstration archive are made of.
for needed in sdl2 cairo pixman freetype harfbuzz lua5.2 zlib libdeflate openssl jansson expat libpng \
  libjpeg-turbo giflib stb mingw-w64 gcc lato-font dejavu-fonts; do
  find "$work/unpacked" -path "*/licenses/$needed/*" -type f | grep -q . ||
    { echo "FAILED: no licence of $needed in the zip" >&2; status=1; }
done
[ $status = 0 ] && echo "$(basename "$zip"): $(wc -l <"$work/entries") entries, no case clashes, $(echo "$licences" | wc -l) licence files"
exit $status
