#!/bin/sh
# The pixels of the Linux build and of the Windows build (run under Wine),
# compared byte for byte: a page of text in archive fonts (tests/data/
# text-page) and the sample contest's screens, replayed headless by
# talvik-dev from tests/data/sample-contest/solve.tvr. The Wine prefix has
# DejaVu Serif installed meanwhile (the regular face, in its Fonts folder
# and registry), and the page registers the bold file under that family:
# the registered face must win, as on Linux, where the family is installed
# too.
#   tests/cross_platform_pixels.sh LINUX_BUILD WINDOWS_BUILD
# Wine's environment (WINEPREFIX, WINEDEBUG) comes from the caller.
set -u
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
dejavu=/usr/share/fonts/truetype/dejavu
fonts_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts'
installed="$WINEPREFIX/drive_c/windows/Fonts/talvik-test-DejaVuSerif.ttf"
desktop=$(ls -d "$WINEPREFIX"/drive_c/users/*/Desktop 2>/dev/null | grep -v /Public/ | head -n 1)
desktop_target=$(readlink "$desktop" 2>/dev/null || true)
cleanup() {
    wine reg delete "$fonts_key" /v "DejaVu Serif (TrueType)" /f >/dev/null 2>&1
    rm -f "$installed"
    # The contest saves its answers on the desktop, which Wine links to the
    # user's home: it got a folder of the test's own meanwhile.
    if [ -n "$desktop_target" ]; then rm -f "$desktop" && ln -s "$desktop_target" "$desktop"; fi
    wineserver -k 2>/dev/null || true
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "$0")/cross_platform_checks.sh"
# How many pixels differ, for the message of a failed comparison.
pixels_differing() { compare -metric AE "$1" "$2" null: 2>&1 || true; }

# --- the installed family ---------------------------------------------------
cp "$dejavu/DejaVuSerif.ttf" "$installed"
wine reg add "$fonts_key" /v "DejaVu Serif (TrueType)" /t REG_SZ /d talvik-test-DejaVuSerif.ttf /f >/dev/null 2>&1
check "DejaVu Serif is installed in the Wine prefix" $?
wineserver -k 2>/dev/null || true
if [ -n "$desktop_target" ]; then
    mkdir -p "$work/desktop"
    rm -f "$desktop" && ln -s "$work/desktop" "$desktop"
fi

# --- the page ---------------------------------------------------------------
mkdir -p "$work/page/fonts" "$work/page/images"
cp "$root/tests/data/text-page/Talvik_main.lua" "$work/page/"
cp "$dejavu/DejaVuSerif-Bold.ttf" "$dejavu/DejaVuSans.ttf" "$root/demo/contest/fonts/Lato-Bold.ttf" "$work/page/fonts/"
cp "$root/demo/contest/images/background.jpg" "$root/demo/contest/images/board.svg" "$work/page/images/"
"$linux/tools/pack/talvik-pack" pack --no-check "$work/page" "$work/page.bin" >/dev/null 2>&1
check "the page packs" $?
for side in l w; do
    mkdir -p "$work/run-$side"
    cp "$work/page.bin" "$work/run-$side/data_base.bin"
done
cp "$linux/talvik" "$work/run-l/"
cp "$windows/talvik.exe" "$work/run-w/"
(cd "$work/run-l" && SDL_VIDEODRIVER=dummy ./talvik) >"$work/run-l.log" 2>&1
check "Linux draws the page" $?
(cd "$work/run-w" && SDL_VIDEODRIVER=dummy wine ./talvik.exe) >"$work/run-w.log" 2>&1
check "Windows draws the page" $?
if [ -f "$work/run-l/page.png" ] && [ -f "$work/run-w/page.png" ]; then
    status=$(same_bytes "$work/run-l/page.png" "$work/run-w/page.png")
    [ "$status" = 0 ] || echo "the pages differ in $(pixels_differing "$work/run-l/page.png" "$work/run-w/page.png") pixels" >&2
    check "the page is the same bytes on both" "$status"
else
    check "both wrote the page" 1
    cat "$work/run-l.log" "$work/run-w.log" >&2
fi
# "title widths: registered R system S" on each side.
widths() { tr -d '\r' <"$1" | sed -n 's/.*title widths: registered \([0-9.]*\) system \([0-9.]*\).*/\1 \2/p'; }
lw=$(widths "$work/run-l.log")
ww=$(widths "$work/run-w.log")
echo "title widths (registered, installed): Linux ${lw:-none}, Windows ${ww:-none}"
if [ -n "$lw" ] && [ -n "$ww" ]; then
    check "the registered face has the same width on both" "$([ "${lw%% *}" = "${ww%% *}" ]; echo $?)"
    # The installed regular face is there under Wine (the system's width is
    # Linux's within 3 %), and narrower than the registered bold one.
    check "Windows has the installed family, narrower than the registered one" "$(echo "$lw $ww" | awk '{
        near = $4 > $2 * 0.97 && $4 < $2 * 1.03; exit !(near && $4 < $3 * 0.95) }'; echo $?)"
else
    check "both logged the title widths" 1
fi

# --- the sample contest's screens ---------------------------------------------
shots="500:start 2000:task1 4500:task1-solved 6500:task2-typing 8000:task2 11000:unlock-refused 14000:task3 16000:final"
shot_args=""
for s in $shots; do shot_args="$shot_args --shot $s.png"; done
# Each side in a folder of its own, with task3.bin beside the contest, where
# the replay looks for data files; the final screen names the result file
# saved there.
for side in l w; do
    mkdir -p "$work/replay-$side/home/Desktop" "$work/shots-$side"
    cp -r "$root/demo/contest" "$work/replay-$side/sample"
    cp "$linux/task3.bin" "$work/replay-$side/"
done
# shellcheck disable=SC2086
HOME="$work/replay-l/home" XDG_CONFIG_HOME="$work/replay-l/home/config" "$linux/tools/dev/talvik-dev" replay \
    "$work/replay-l/sample" "$root/tests/data/sample-contest/solve.tvr" --out-dir "$work/shots-l" $shot_args \
    >"$work/replay-l.log" 2>&1
check "Linux replays the sample" $?
# shellcheck disable=SC2086
wine "$windows/tools/dev/talvik-dev.exe" replay "$work/replay-w/sample" "$root/tests/data/sample-contest/solve.tvr" \
    --out-dir "$work/shots-w" $shot_args >"$work/replay-w.log" 2>&1
check "Windows replays the sample" $?
for s in $shots; do
    name=${s#*:}
    if [ -f "$work/shots-l/$name.png" ] && [ -f "$work/shots-w/$name.png" ]; then
        status=$(same_bytes "$work/shots-l/$name.png" "$work/shots-w/$name.png")
        [ "$status" = 0 ] || echo "$name: $(pixels_differing "$work/shots-l/$name.png" "$work/shots-w/$name.png") pixels differ" >&2
        check "the sample's $name screen is the same bytes on both" "$status"
    else
        check "both replays shot $name" 1
    fi
done
[ "$failed" = 0 ] || cat "$work/replay-l.log" "$work/replay-w.log" >&2

echo "cross-platform pixels: $passed passed, $failed failed"
[ "$failed" = 0 ]
