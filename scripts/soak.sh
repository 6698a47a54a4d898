#!/bin/bash
# Soak test: the demo contest under a private Xvfb for a while, driven by
# random mouse and keyboard input through xdotool. Fails when the runtime
# exits, when anything is logged at error level, or when its resident
# memory at the end is more than 10% above what it was after the warm-up.
#   scripts/soak.sh [BUILD_DIR [SECONDS [WARMUP_SECONDS]]]
# Input stays away from the ways out (Escape on the start screen, the Quit
# button, and the focus keys that would let Return press Quit), so that one
# process runs the whole time.
set -eu
. "$(dirname "$0")/private-xvfb.sh"
BUILD=${1:-build}
DURATION=${2:-300}
WARMUP=${3:-60}
WIDTH=800 HEIGHT=600
# The start screen's Quit button, in window coordinates.
QUIT_LEFT=240 QUIT_TOP=380 QUIT_RIGHT=560 QUIT_BOTTOM=464

for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "soak: $tool is missing" >&2; exit 1; }
done
cd "$BUILD"
[ -x ./talvik ] && [ -f data_demo.bin ] || { echo "soak: no talvik and data_demo.bin in $BUILD" >&2; exit 1; }

log=$(mktemp "${TMPDIR:-/tmp}/talvik-soak.XXXXXX")
# Set before anything starts, so that a failure on the way stops what was.
talvik="" xvfb="" run=""
cleanup() {
    [ -z "$talvik" ] || kill "$talvik" 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    [ -z "$run" ] || rm -rf "$run"
}
trap cleanup EXIT
start_private_xvfb
export SDL_VIDEODRIVER=x11
# The contest saves answers beside the program and on the desktop: it runs
# from a copy, with a home of its own, so that neither the build folder nor
# a real desktop fills up with result files.
run=$(mktemp -d "${TMPDIR:-/tmp}/talvik-soak-run.XXXXXX")
mkdir "$run/home"
cp talvik data_demo.bin "$run/"
[ -f task3.bin ] && cp task3.bin "$run/"
(cd "$run" && HOME="$run/home" exec ./talvik demo) >"$log" 2>&1 &
talvik=$!

window=$(timeout 20 xdotool search --sync --name '^Talvik$' | head -n 1)
xdotool windowfocus --sync "$window"
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y of the window

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$talvik/status" 2>/dev/null || echo 0; }

# One random action: a move, a click, a key or a short text.
KEYS=(Return BackSpace space a b z 1 9 Cyrillic_a)
random_action() {
    local x y
    while :; do
        x=$((RANDOM % WIDTH)) y=$((RANDOM % HEIGHT))
        if [ "$x" -lt "$QUIT_LEFT" ] || [ "$x" -gt "$QUIT_RIGHT" ] || [ "$y" -lt "$QUIT_TOP" ] || [ "$y" -gt "$QUIT_BOTTOM" ]; then
            break
        fi
    done
    case $((RANDOM % 6)) in
        0|1) xdotool mousemove --window "$window" "$x" "$y" ;;
        2) xdotool mousemove --window "$window" "$x" "$y" click 1 ;;
        3) xdotool mousemove --window "$window" "$x" "$y" mousedown 1 mousemove --window "$window" $((x / 2)) $((y / 2)) mouseup 1 ;;
        4) xdotool key --window "$window" "${KEYS[RANDOM % ${#KEYS[@]}]}" ;;
        5) xdotool type --window "$window" --delay 1 "w$RANDOM" ;;
    esac
}

start=$(date +%s)
baseline=0 peak=0 actions=0 next_sample=$start
samples=()
while :; do
    now=$(date +%s)
    elapsed=$((now - start))
    [ "$elapsed" -ge "$DURATION" ] && break
    kill -0 "$talvik" 2>/dev/null || { echo "soak: the runtime exited after ${elapsed}s" >&2; cat "$log"; exit 1; }
    if [ "$now" -ge "$next_sample" ]; then
        rss=$(rss_kb)
        samples+=("$elapsed:$rss")
        if [ "$elapsed" -ge "$WARMUP" ]; then
            [ "$baseline" = 0 ] && baseline=$rss
            [ "$rss" -gt "$peak" ] && peak=$rss
        fi
        next_sample=$((now + 5))
    fi
    random_action
    actions=$((actions + 1))
done
final=$(rss_kb)
kill -0 "$talvik" 2>/dev/null || { echo "soak: the runtime exited at the end" >&2; cat "$log"; exit 1; }

echo "soak: ${DURATION}s, $actions random actions; RSS after ${WARMUP}s warm-up ${baseline} kB," \
     "peak after it ${peak} kB, at the end ${final} kB"
echo "soak: RSS samples (seconds:kB): ${samples[*]}"
errors=$(grep -c '\[ERR\]' "$log" || true)
status=0
if [ "$errors" -gt 0 ]; then
    echo "soak: $errors error line(s) logged:" >&2
    grep '\[ERR\]' "$log" | head -20 >&2
    status=1
fi
if [ "$baseline" -gt 0 ] && [ $((final * 10)) -gt $((baseline * 11)) ]; then
    echo "soak: RSS grew by more than 10% after the warm-up" >&2
    status=1
fi
rm -f "$log"
exit "$status"
