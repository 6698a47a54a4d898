#!/bin/sh
# The files of the Linux build and of the Windows build (run under Wine)
# read by each other: plain and encrypted archives, made by either
# talvik-pack, give the same bytes and are listed, extracted and mounted by
# the other side's programs; result files saved by either runtime for the
# same inputs are the same bytes and are read back by either talvik-pack.
#   tests/cross_platform_files.sh LINUX_BUILD WINDOWS_BUILD
# Wine's environment (WINEPREFIX, WINEDEBUG) comes from the caller.
set -u
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
passed=0
failed=0

check() {
    if [ "$2" = 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $1" >&2
    fi
}
same_bytes() { cmp -s "$1" "$2"; echo $?; }
# Both tools print text; Windows' line ends are CRLF.
same_text() { tr -d '\r' <"$1" >"$1.lf"; tr -d '\r' <"$2" >"$2.lf"; cmp -s "$1.lf" "$2.lf"; echo $?; }

lpack() { "$linux/tools/pack/talvik-pack" "$@"; }
wpack() { wine "$windows/tools/pack/talvik-pack.exe" "$@"; }
# The runtime in a folder of its own beside an archive, without a display.
lrun() { (cd "$1" && SDL_VIDEODRIVER=dummy ./talvik); }
wrun() { (cd "$1" && SDL_VIDEODRIVER=dummy wine ./talvik.exe); }

export TALVIK_PASSWORD="Tk3bQ9xZ"

# A contest folder with text, binary bytes and a file in a subfolder; its
# script mounts the encrypted task archive and saves one result file.
mkdir -p "$work/tree/sub"
cat >"$work/tree/Talvik_main.lua" <<'EOF'
function setup()
    assert(application:try_chain_vfs_encrypted("task.bin", application:key_from_password("Tk3bQ9xZ")))
    local task = application:load_script_as_block("task.lua")
    local key = application:key_from_password("Rs7mW2pq")
    local name = application:save_results(task() .. "\0\1\255 ü", {"."}, "pupil 17 ü", key, "K1")
    Log.info("saved " .. name)
end
EOF
printf 'binary\000\001\377\n' >"$work/tree/sub/bytes.bin"
mkdir -p "$work/task"
echo 'return "answers from the task"' >"$work/task/task.lua"
echo "K1 Rs7mW2pq" >"$work/passwords.txt"
chmod 600 "$work/passwords.txt"

# The folder check would refuse task.lua, which comes from the task archive.
lpack pack --no-check "$work/tree" "$work/linux-base.bin" >/dev/null 2>&1
wpack pack --no-check "$work/tree" "$work/windows-base.bin" >/dev/null 2>&1
check "plain archives of the same tree are the same bytes" "$(same_bytes "$work/linux-base.bin" "$work/windows-base.bin")"
lpack pack --no-check --encrypt "$work/task" "$work/linux-task.bin" >/dev/null 2>&1
wpack pack --no-check --encrypt "$work/task" "$work/windows-task.bin" >/dev/null 2>&1
check "encrypted archives of the same tree are the same bytes" "$(same_bytes "$work/linux-task.bin" "$work/windows-task.bin")"

for kind in base task; do
    flags=""
    [ "$kind" = task ] && flags="--encrypt"
    # shellcheck disable=SC2086
    lpack list $flags "$work/windows-$kind.bin" >"$work/list-l-$kind" 2>/dev/null
    check "Linux lists the Windows $kind archive" $?
    # shellcheck disable=SC2086
    wpack list $flags "$work/linux-$kind.bin" >"$work/list-w-$kind" 2>/dev/null
    check "Windows lists the Linux $kind archive" $?
    check "both list the $kind archive alike" "$(same_text "$work/list-l-$kind" "$work/list-w-$kind")"
done
# shellcheck disable=SC2086
lpack extract "$work/windows-base.bin" "$work/out-l" >/dev/null 2>&1
wpack extract "$work/linux-base.bin" "$work/out-w" >/dev/null 2>&1
for f in Talvik_main.lua sub/bytes.bin; do
    check "Linux extracts $f of the Windows archive" "$(same_bytes "$work/tree/$f" "$work/out-l/$f")"
    check "Windows extracts $f of the Linux archive" "$(same_bytes "$work/tree/$f" "$work/out-w/$f")"
done

# Each runtime boots the other side's archives and saves a result file.
mkdir -p "$work/run-l" "$work/run-w"
cp "$linux/talvik" "$work/run-l/"
cp "$windows/talvik.exe" "$work/run-w/"
cp "$work/windows-base.bin" "$work/run-l/data_base.bin"
cp "$work/windows-task.bin" "$work/run-l/task.bin"
cp "$work/linux-base.bin" "$work/run-w/data_base.bin"
cp "$work/linux-task.bin" "$work/run-w/task.bin"
lrun "$work/run-l" >"$work/run-l.log" 2>&1
check "Linux runs the Windows archives and saves results" $?
wrun "$work/run-w" >"$work/run-w.log" 2>&1
check "Windows runs the Linux archives and saves results" $?
lresult=$(ls "$work"/run-l/Result_*.tvk 2>/dev/null | head -n 1)
wresult=$(ls "$work"/run-w/Result_*.tvk 2>/dev/null | head -n 1)
if [ -n "$lresult" ] && [ -n "$wresult" ]; then
    check "result files of the same inputs are the same bytes" "$(same_bytes "$lresult" "$wresult")"
    check "result files have the same name" "$([ "$(basename "$lresult")" = "$(basename "$wresult")" ]; echo $?)"
    lpack results --passwords "$work/passwords.txt" "$wresult" >"$work/results-l" 2>/dev/null
    check "Linux reads the Windows result file" $?
    wpack results --passwords "$work/passwords.txt" "$lresult" >"$work/results-w" 2>/dev/null
    check "Windows reads the Linux result file" $?
    # The file field names the path each side was given.
    sed 's/"file":"[^"]*",//' "$work/results-l" >"$work/results-l.cut"
    tr -d '\r' <"$work/results-w" | sed 's/"file":"[^"]*",//' >"$work/results-w.cut"
    check "both read the same result" "$(same_bytes "$work/results-l.cut" "$work/results-w.cut")"
    expected=$(printf 'answers from the task\000\001\377 \303\274' | base64)
    grep -q "\"data_base64\":\"$expected\"" "$work/results-l.cut"
    check "the result holds the task's answers" $?
else
    check "both runtimes wrote a result file" 1
    cat "$work/run-l.log" "$work/run-w.log" >&2
fi

echo "cross-platform files: $passed passed, $failed failed"
[ "$failed" = 0 ]
