#!/bin/sh
# Benchmark (make bench): talvik.exe's start under Wine on an X server
# without a GPU (a private Xvfb), from the process's start to its first
# frame presented, the window made by setup(); beside the same start with
# SDL's software renderer named by SDL_RENDER_DRIVER. The runtime chooses
# the software renderer itself there, so the two should be close (goal:
# within 1.3 times). Prints "skipped: reason" without Wine or a Windows build.
#   scripts/bench-windows-start.sh [WINDOWS_BUILD]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
windows=${1:-}
if [ -z "$windows" ]; then
  for candidate in "$root/build-windows-i686" "$root/build-windows"; do
    [ -x "$candidate/talvik.exe" ] && windows=$candidate && break
  done
fi
echo "== windows_start"
if ! command -v wine >/dev/null 2>&1; then
  echo "  skipped: Wine is not installed (make windows installs it)"
  exit 0
fi
if [ -z "$windows" ] || [ ! -x "$windows/talvik.exe" ] || [ ! -x "$windows/tools/pack/talvik-pack.exe" ]; then
  echo "  skipped: no Windows build (make windows WINDOWS_ARCH=i686 makes one)"
  exit 0
fi
windows=$(cd "$windows" && pwd)
arch=x86_64
[ -f "$windows/CMakeCache.txt" ] && grep -q 'i686' "$windows/CMakeCache.txt" && arch=i686
. "$root/scripts/private-xvfb.sh"
. "$root/scripts/wine-prefix.sh"
use_wine_prefix "$windows/wine-prefix" "$arch" || { echo "  skipped: no Wine prefix"; exit 0; }
work=$(mktemp -d)
start_private_xvfb
trap 'wineserver -k 2>/dev/null; kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
export TALVIK_NO_MESSAGE_BOX=1
mkdir -p "$work/contest" "$work/run"
# The window's first frame drawn and presented, then the end.
cat >"$work/contest/Talvik_Demo_main.lua" <<'LUA'
function setup()
  application:create_window_size(800, 600)
  local window = application:get_window()
  window:set_draw_func(function(cr)
    cr:set_source_rgb(0.2, 0.4, 0.6)
    cr:paint()
    application:invoke_idle(function() application:stop() end)
  end)
  window:invalidate()
end
LUA
wine "$windows/tools/pack/talvik-pack.exe" pack --no-check "$work/contest" "$work/run/data_demo.bin" >/dev/null 2>&1
cp "$windows/talvik.exe" "$work/run/"
cd "$work/run" || exit 1
env -u SDL_RENDER_DRIVER wine talvik.exe demo >/dev/null 2>&1 # the prefix's first start warms Wine's caches

# The median of five starts, in seconds.
start_seconds() {
  for _ in 1 2 3 4 5; do
    begin=$(date +%s.%N)
    if [ "$1" = software ]; then
      SDL_RENDER_DRIVER=software wine talvik.exe demo >"$work/out" 2>&1 || { echo failed; return; }
    else
      env -u SDL_RENDER_DRIVER wine talvik.exe demo >"$work/out" 2>&1 || { echo failed; return; }
    fi
    end=$(date +%s.%N)
    echo "$end - $begin" | bc
  done | sort -n | sed -n 3p
}
chosen=$(start_seconds chosen)
software=$(start_seconds software)
renderer=$(tr -d '\r' <"$work/out" | sed -n 's/.*Initialized SDL renderer: //p' | head -n 1)
env -u SDL_RENDER_DRIVER wine talvik.exe demo --log-to-file >/dev/null 2>&1
chosen_renderer=$(tr -d '\r' <Darsk-2015.log | sed -n 's/.*Initialized SDL renderer: //p' | head -n 1)
if [ "$chosen" = failed ] || [ "$software" = failed ]; then
  echo "  skipped: talvik.exe did not start under Wine"
  tr -d '\r' <"$work/out" | grep -v fixme | tail -n 5
  exit 1
fi
ratio=$(echo "scale=2; $chosen / $software" | bc)
printf '  start to the first frame, renderer chosen (%s): %.2f s\n' "$chosen_renderer" "$chosen"
printf '  start to the first frame, SDL_RENDER_DRIVER=software (%s): %.2f s\n' "$renderer" "$software"
printf '  ratio %s (goal: at most 1.3)\n' "$ratio"
