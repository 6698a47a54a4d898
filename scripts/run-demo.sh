#!/bin/sh
# Runs the sample contest from the build folder in a window. Without a
# display (a server, CI) it runs the sample under a private Xvfb instead,
# plays a short session through all three tasks with xdotool, and saves a
# screenshot of each screen.
set -eu
. "$(dirname "$0")/private-xvfb.sh"
build=${1:-build}
cd "$build"

if [ -n "${DISPLAY:-}" ]; then
  exec ./talvik demo
fi

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "run-demo: no display and no $tool" >&2; exit 1; }
done

# Set before anything starts, so that a failure on the way stops what was.
talvik="" xvfb=""
cleanup() {
  [ -z "$talvik" ] || kill "$talvik" 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
start_private_xvfb
export SDL_VIDEODRIVER=x11
./talvik demo >demo.log 2>&1 &
talvik=$!

# Waits until the log holds the text (at most 20 seconds).
wait_for() {
  tries=0
  until grep -qF "$1" demo.log; do
    tries=$((tries + 1))
    [ "$tries" -le 200 ] || { echo "run-demo: no \"$1\" in the log" >&2; cat demo.log >&2; exit 1; }
    sleep 0.1
  done
}
shots=""
shot() {
  sleep 0.6  # animations come to rest
  import -window "$window" "$PWD/demo-$1.png"
  shots="$shots $PWD/demo-$1.png"
}

wait_for "Screen: start"
window=$(timeout 20 xdotool search --sync --name '^Talvik$' | head -n 1)
xdotool windowfocus --sync "$window" mousemove --window "$window" 10 590
shot start
xdotool key Return
wait_for "Screen: task1 ("
# Lights out: the three lamps that switch the start position off.
xdotool mousemove --window "$window" 176 222 click 1 mousemove --window "$window" 324 222 click 1 \
  mousemove --window "$window" 250 370 click 1 mousemove --window "$window" 10 590
wait_for "Task 1: solved"
shot task1
xdotool mousemove --window "$window" 680 552 click 1 mousemove --window "$window" 10 590
wait_for "Screen: task2 ("
xdotool type --delay 30 "Step on no pets"
shot task2
xdotool key Return
wait_for "Screen: unlock ("
shot unlock
xdotool type --delay 30 "Aurora+2015"
xdotool key Return
wait_for "Screen: task3 ("
xdotool mousemove --window "$window" 311 215 click 1 mousemove --window "$window" 311 337 click 1 \
  mousemove --window "$window" 139 459 click 1 mousemove --window "$window" 10 590
shot task3
xdotool mousemove --window "$window" 680 552 click 1
wait_for "Screen: final ("
shot final
xdotool key Escape
wait "$talvik" || true
trap - EXIT
kill "$xvfb" 2>/dev/null || true
cat demo.log
echo "No display: the sample contest ran under Xvfb. Screenshots:"
for s in $shots; do echo "  $s"; done
