#!/bin/sh
# Runs the demo contest from the build folder in a window. Without a display
# (a server, CI) it runs the demo under a private Xvfb for a few seconds,
# presses a button with xdotool, and saves screenshots of both screens.
set -eu
build=${1:-build}
cd "$build"

if [ -n "${DISPLAY:-}" ]; then
  exec ./talvik demo
fi

for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "run-demo: no display and no $tool" >&2; exit 1; }
done

fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$fifo"
rm -f "$fifo"
export DISPLAY=":$number" SDL_VIDEODRIVER=x11
./talvik demo >demo.log 2>&1 &
talvik=$!
cleanup() {
  kill "$talvik" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT

window=$(timeout 20 xdotool search --sync --name '^Talvik$' | head -n 1)
sleep 2
import -window root "$PWD/demo-start-screen.png"
# Return presses the focused Start button: the task screen slides in and
# its countdown runs.
xdotool windowfocus --sync "$window" key Return
sleep 3
xdotool type "Talvik"
sleep 1
import -window root "$PWD/demo-task-screen.png"
xdotool key Escape
sleep 1
xdotool key Escape
wait "$talvik" || true
trap - EXIT
kill "$xvfb" 2>/dev/null || true
cat demo.log
echo "No display: the demo ran under Xvfb. Screenshots:"
echo "  $PWD/demo-start-screen.png"
echo "  $PWD/demo-task-screen.png"
