#!/bin/sh
# The Windows build's tests, under Wine and a private Xvfb:
#   1. every test program by CTest (CMAKE_CROSSCOMPILING_EMULATOR is Wine);
#   2. the files of the Linux and the Windows build read by each other, the
#      same pixels from both (a page of text, the sample's screens), a
#      prefix of another Wine remade before use, talvik.exe started from a
#      path over 260 characters, its message box for a failed start, the
#      zip's entries and licences, and the programs signed with a test
#      certificate;
#   3. talvik.exe from the zip runs the demo contest, with screenshots.
#   scripts/run-windows-tests.sh WINDOWS_BUILD LINUX_BUILD [x86_64|i686]
set -eu
. "$(dirname "$0")/private-xvfb.sh"
windows=$(cd "${1:-build-windows}" && pwd)
linux=$(cd "${2:-build}" && pwd)
arch=${3:-x86_64}
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The build's own Wine prefix, the one its test programs run in.
. "$(dirname "$0")/wine-prefix.sh"
use_wine_prefix "$windows/wine-prefix" "$arch" || exit 2
# With the tests' dummy video driver SDL still offers Direct3D on Windows,
# which draws nowhere that the tests can read back.
export SDL_RENDER_DRIVER=software
# A start-up failure of talvik.exe would wait in a message box.
export TALVIK_NO_MESSAGE_BOX=1

# Set before anything starts, so that a failure on the way stops what was.
demo="" xvfb=""
cleanup() {
  [ -n "$demo" ] && kill "$demo" 2>/dev/null
  wineserver -k 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
start_private_xvfb

status=0
# Under a busy Wine a test program now and then ends before it prints a
# line (Wine did not start it); such a test runs once more. A test that
# fails for real fails twice.
(cd "$windows" && ctest --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2) || status=1
sh "$root/tests/cross_platform_files.sh" "$linux" "$windows" || status=1
sh "$root/tests/cross_platform_pixels.sh" "$linux" "$windows" || status=1
sh "$root/tests/wine_prefix_remade.sh" "$windows" "$arch" || status=1
sh "$root/tests/long_paths_windows.sh" "$windows" "$arch" || status=1
sh "$root/tests/failure_message_box_windows.sh" "$windows" "$arch" || status=1
sh "$root/tests/windows_zip_contents.sh" "$(ls "$windows"/talvik-windows*.zip)" || status=1
sh "$root/tests/windows_signing.sh" "$windows" "$arch" || status=1

# The demo from the zip, as an organiser would unpack it.
run=$windows/demo-run
rm -rf "$run"
mkdir -p "$run"
zip=$(ls "$windows"/talvik-windows*.zip)
cmake -E chdir "$run" cmake -E tar xf "$zip"
cd "$run/$(basename "$zip" .zip)"
# With the renderer SDL picks for a user.
env -u SDL_RENDER_DRIVER wine ./talvik.exe demo --log-to-file >demo.out 2>&1 &
demo=$!
shown=""
for _ in $(seq 1 60); do
  grep -qF "Screen: start" Darsk-2015.log 2>/dev/null && shown=yes && break
  sleep 0.5
done
sleep 1
import -window root "$windows/demo-windows-start-screen.png"
window=$(timeout 10 xdotool search --name '^Talvik$' | head -n 1 || true)
task=""
if [ -n "$window" ]; then
  # Return presses the focused Start button: the task screen comes.
  xdotool windowfocus --sync "$window" mousemove --window "$window" 10 590 key Return || true
  for _ in $(seq 1 20); do
    grep -qF "Screen: task1 (" Darsk-2015.log 2>/dev/null && task=yes && break
    sleep 0.5
  done
  sleep 1
  import -window root "$windows/demo-windows-task-screen.png"
fi
kill "$demo" 2>/dev/null || true
wait "$demo" 2>/dev/null || true
demo=""
tr -d '\r' <Darsk-2015.log
# Under Wine on an X server without a GPU the accelerated renderers would
# draw on the CPU and take seconds to start: the runtime knows it from the
# display adapter and never makes them.
if ! grep -qF "The display adapter draws on the CPU here: SDL's software renderer presents" Darsk-2015.log; then
  echo "run-windows-tests: the demo did not choose the software renderer from the display adapter" >&2
  status=1
fi
if [ -z "$shown" ] || [ -z "$task" ] || grep -q '\[ERR\]' Darsk-2015.log; then
  echo "run-windows-tests: the demo did not run under Wine (start screen: ${shown:-no}, task screen: ${task:-no})" >&2
  status=1
else
  echo "The demo ran under Wine. Screenshots:"
  echo "  $windows/demo-windows-start-screen.png"
  echo "  $windows/demo-windows-task-screen.png"
fi
exit $status
