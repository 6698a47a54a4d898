#!/bin/sh
# Installs every Debian package the build, the tests and the demo need;
# "--windows" adds what the cross-built Windows programs need, "--bench" the
# baselines some benchmarks compare against (make bench).
# Quiet and offline when everything is present; apt-get update runs only
# when something is missing. The runtime libraries (zlib1g, libssl3,
# libpng16-16, ...) are named too, so that an install also brings their
# current security updates onto a machine whose image lags behind.
set -eu

PACKAGES="
build-essential cmake pkg-config ccache
libsdl2-dev libsdl2-2.0-0
libcairo2-dev libcairo2
liblua5.2-dev liblua5.2-0 lua5.2 lua-check
zlib1g-dev zlib1g
libdeflate-dev libdeflate0
libssl-dev libssl3
libjansson-dev libjansson4
libstb-dev
libexpat1-dev libexpat1
libfreetype-dev libfreetype6
libfontconfig-dev libfontconfig1
libharfbuzz-dev libharfbuzz0b
libpng-dev libpng16-16
libturbojpeg0-dev libturbojpeg0
libgif-dev libgif7
libgtest-dev libgmock-dev libbenchmark-dev
librsvg2-dev librsvg2-bin
clang libclang-rt-14-dev clang-format
libx11-dev libx11-6
xvfb xdotool x11-apps imagemagick libxtst-dev
fonts-dejavu-core fonts-dejavu-extra
"
# With --windows also what the Windows builds need: the MinGW-w64 cross
# compilers (64-bit and the 32-bit one that ships), the tools that build the
# libraries from Debian's sources (scripts/build-mingw-deps.sh), and Wine,
# which runs the Windows tests; 32-bit programs need Wine of the i386
# architecture (wine32).
# With --bench the programs and libraries that benchmarks measure ours
# against (python3-pil and libvips-tools for picture resampling, lua-cjson
# for JSON, pigz for deflate, LÖVE for window animations); neither the
# build nor the tests need them.
WINDOWS=""
for option in "$@"; do
  case "$option" in
    --windows)
      WINDOWS=yes
      PACKAGES="$PACKAGES
g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools libz-mingw-w64-dev
dpkg-dev patch meson ninja-build make perl
wine wine64 wine32:i386
osslsigncode
"
      ;;
    --bench) PACKAGES="$PACKAGES python3-pil libvips-tools pigz lua-cjson love" ;;
    *) echo "install-deps: unknown option $option (--windows, --bench)" >&2; exit 2 ;;
  esac
done

missing=""
for p in $PACKAGES; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
if [ -n "$WINDOWS" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q >/dev/null
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $PACKAGES >/dev/null
