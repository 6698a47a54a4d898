#!/bin/sh
# talvik.exe that cannot start (here: no contest file beside it) shows a
# message box, on the X server in DISPLAY, and ends with its status once the
# box is closed. The other tests turn the box off with TALVIK_NO_MESSAGE_BOX.
#   tests/failure_message_box_windows.sh WINDOWS_BUILD ARCH
set -u
windows=$(cd "$1" && pwd)
arch=$2
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/wine-prefix.sh"
use_wine_prefix "$windows/wine-prefix" "$arch" || exit 2
work=$(mktemp -d)
program=""
trap '[ -n "$program" ] && kill "$program" 2>/dev/null; rm -rf "$work"' EXIT
cp "$windows/talvik.exe" "$work/"
cd "$work" || exit 1
# A Wine server still up from programs started without this display would
# give the box a desktop nobody sees.
wineserver -w
env -u TALVIK_NO_MESSAGE_BOX wine talvik.exe >"$work/out" 2>&1 &
program=$!
box=""
for _ in $(seq 1 60); do
  box=$(xdotool search --name '^Talvik could not start$' 2>/dev/null | head -n 1)
  [ -n "$box" ] && break
  sleep 0.5
done
status=0
if [ -z "$box" ]; then
  echo "FAILED: talvik.exe without its contest file showed no message box" >&2
  status=1
else
  # Return presses the box's OK button.
  xdotool windowfocus --sync "$box" key Return 2>/dev/null || true
fi
for _ in $(seq 1 40); do
  kill -0 "$program" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$program" 2>/dev/null; then
  echo "FAILED: talvik.exe did not end when its message box was closed" >&2
  status=1
else
  wait "$program"
  code=$?
  program=""
  if [ "$code" != 2 ]; then
    echo "FAILED: talvik.exe ended with status $code, not 2:" >&2
    status=1
  fi
fi
[ $status = 0 ] || tr -d '\r' <"$work/out" | grep -v fixme >&2
[ $status = 0 ] && echo "a start-up failure: message box shown, status 2 when closed"
exit $status
