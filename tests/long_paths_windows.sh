#!/bin/sh
# talvik.exe in a folder whose path is longer than Windows' old limit of 260
# characters (a deep folder of Estonian names) starts, logs beside itself
# and runs the contest's setup with its search path in that folder. Wine
# starts no program from such a path through CreateProcess and cannot make
# such a folder the current one, so this starts it from the shell by a
# relative name.
#   tests/long_paths_windows.sh WINDOWS_BUILD ARCH
set -u
windows=$(cd "$1" && pwd)
arch=$2
root=$(cd "$(dirname "$0")/.." && pwd)
# Wine's 64-bit loader hands such a start to ShellExecute, which cannot find
# the file: only the 32-bit build (the one schools get) is started here.
if [ "$arch" != i686 ]; then
  echo "talvik.exe in a path over 260 characters: skipped: 64-bit Wine starts no program from such a path"
  exit 0
fi
. "$root/scripts/wine-prefix.sh"
use_wine_prefix "$windows/wine-prefix" "$arch" || exit 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deep="$work/Ülle Tamm/Töölaud"
while [ ${#deep} -lt 320 ]; do
  deep="$deep/Tallinna Õismäe Gümnaasiumi võistlustööde kaust"
done
mkdir -p "$deep" "$work/contest"
printf '%s\n' "function setup() Log.info('setup ran, path ' .. package.path) end" >"$work/contest/Talvik_Demo_main.lua"
wine "$windows/tools/pack/talvik-pack.exe" pack --no-check "$work/contest" "$deep/data_demo.bin" >"$work/pack.out" 2>&1
cp "$windows/talvik.exe" "$deep/"

status=0
cd "$deep" || exit 1
SDL_VIDEODRIVER=dummy wine talvik.exe demo --log-to-file >"$work/run.out" 2>&1 || status=1
# The path as Windows spells it: drive Z: is Wine's root.
win=Z:$(printf '%s' "$deep" | tr / '\\')
if [ $status != 0 ] || ! tr -d '\r' <Darsk-2015.log | grep -qF "setup ran, path $win\\?.lua;"; then
  echo "FAILED: talvik.exe in a path of ${#deep} characters did not run setup:" >&2
  tr -d '\r' <"$work/run.out" | grep -v fixme >&2
  status=1
else
  echo "talvik.exe in a path of ${#deep} characters: starts"
fi
exit $status
