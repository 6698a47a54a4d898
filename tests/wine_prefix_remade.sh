#!/bin/sh
# A Wine prefix made by another Wine (here: a stamp of an older one, with a
# file that a fresh prefix does not have) is remade before a program runs
# in it, and the program then starts.
#   tests/wine_prefix_remade.sh WINDOWS_BUILD ARCH
set -u
windows=$(cd "$1" && pwd)
arch=$2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/prefix"
printf 'arch %s\nwine 1.0\n' "$arch" >"$work/prefix/talvik-wine-setup"
touch "$work/prefix/left-by-the-old-wine"

if ! "$root/scripts/wine-run.sh" "$work/prefix" "$arch" "$windows/tools/pack/talvik-pack.exe" >"$work/out" 2>&1; then
  : # talvik-pack without a command exits with a usage message and status 2
fi
status=0
if [ -e "$work/prefix/left-by-the-old-wine" ]; then
  echo "FAILED: the prefix of another Wine was used as it was" >&2
  status=1
fi
if ! grep -q "no command given" "$work/out"; then
  echo "FAILED: talvik-pack.exe did not start in the remade prefix:" >&2
  cat "$work/out" >&2
  status=1
fi
[ $status = 0 ] && echo "wine prefix of another Wine: remade"
exit $status
