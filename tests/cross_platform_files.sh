#!/bin/sh
# The files of the Linux build and of the Windows build (run under Wine)
# read by each other: plain, encrypted and sealed archives, made by either
# talvik-pack, give the same bytes and are listed, extracted and mounted by
# the other side's programs; DES and sealed result files saved by either
# runtime for the same inputs are the same bytes and are read back by either
# talvik-pack. Sealed files take their salt and nonce from the test seed, so
# that both sides make the same bytes.
#   tests/cross_platform_files.sh LINUX_BUILD WINDOWS_BUILD
# Wine's environment (WINEPREFIX, WINEDEBUG) comes from the caller.
set -u
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
. "$(dirname "$0")/cross_platform_checks.sh"
# Both tools print text; Windows' line ends are CRLF.
same_text() { tr -d '\r' <"$1" >"$1.lf"; tr -d '\r' <"$2" >"$2.lf"; cmp -s "$1.lf" "$2.lf"; echo $?; }

lpack() { "$linux/tools/pack/talvik-pack" "$@"; }
wpack() { wine "$windows/tools/pack/talvik-pack.exe" "$@"; }
# The runtime in a folder of its own beside an archive, without a display.
lrun() { (cd "$1" && SDL_VIDEODRIVER=dummy ./talvik); }
wrun() { (cd "$1" && SDL_VIDEODRIVER=dummy wine ./talvik.exe); }

export TALVIK_PASSWORD="Tk3bQ9xZ"
export TALVIK_TEST_SEALED_SEED="cross-platform"
PASSPHRASE="Päike ja kuu: sealed on both sides"

# A contest folder with text, binary bytes and a file in a subfolder; its
# script mounts the encrypted task archive and saves one result file.
mkdir -p "$work/tree/sub"
cat >"$work/tree/Talvik_main.lua" <<'EOF'
function setup()
    assert(application:try_chain_vfs_encrypted("task.bin", application:key_from_password("Tk3bQ9xZ")))
    assert(application:try_chain_vfs_encrypted("sealed.bin", application:key_from_passphrase("Päike ja kuu: sealed on both sides")))
    local task = application:load_script_as_block("task.lua")
    local key = application:key_from_password("Rs7mW2pq")
    local name = application:save_results(task() .. "\0\1\255 ü", {"."}, "pupil 17 ü", key, "K1")
    Log.info("saved des " .. name)
    local sealed = application:load_script_as_block("sealed.lua")
    key = application:key_from_passphrase("Jõgi ja meri: the results")
    name = application:save_results(sealed() .. "\0\1\255 ü", {"."}, "pupil 18 ü", key, "K2")
    Log.info("saved sealed " .. name)
end
EOF
printf 'binary\000\001\377\n' >"$work/tree/sub/bytes.bin"
mkdir -p "$work/task"
echo 'return "answers from the task"' >"$work/task/task.lua"
mkdir -p "$work/sealed"
echo 'return "answers from the sealed task"' >"$work/sealed/sealed.lua"
printf '%s\n' "$PASSPHRASE" >"$work/passphrase.txt"
chmod 600 "$work/passphrase.txt"
printf 'K1 Rs7mW2pq\nK2 %s\n' "Jõgi ja meri: the results" >"$work/passwords.txt"
chmod 600 "$work/passwords.txt"

# The folder check would refuse task.lua, which comes from the task archive.
lpack pack --no-check "$work/tree" "$work/linux-base.bin" >/dev/null 2>&1
wpack pack --no-check "$work/tree" "$work/windows-base.bin" >/dev/null 2>&1
check "plain archives of the same tree are the same bytes" "$(same_bytes "$work/linux-base.bin" "$work/windows-base.bin")"
lpack pack --no-check --encrypt "$work/task" "$work/linux-task.bin" >/dev/null 2>&1
wpack pack --no-check --encrypt "$work/task" "$work/windows-task.bin" >/dev/null 2>&1
check "encrypted archives of the same tree are the same bytes" "$(same_bytes "$work/linux-task.bin" "$work/windows-task.bin")"
lpack pack --no-check --sealed --password-file "$work/passphrase.txt" "$work/sealed" "$work/linux-sealed.bin" >/dev/null 2>&1
wpack pack --no-check --sealed --password-file "$work/passphrase.txt" "$work/sealed" "$work/windows-sealed.bin" >/dev/null 2>&1
check "sealed archives of the same tree and seed are the same bytes" "$(same_bytes "$work/linux-sealed.bin" "$work/windows-sealed.bin")"

for kind in base task sealed; do
    flags=""
    [ "$kind" = task ] && flags="--encrypt"
    [ "$kind" = sealed ] && flags="--password-file $work/passphrase.txt"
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
cp "$work/windows-sealed.bin" "$work/run-l/sealed.bin"
cp "$work/linux-base.bin" "$work/run-w/data_base.bin"
cp "$work/linux-task.bin" "$work/run-w/task.bin"
cp "$work/linux-sealed.bin" "$work/run-w/sealed.bin"
lrun "$work/run-l" >"$work/run-l.log" 2>&1
check "Linux runs the Windows archives and saves results" $?
wrun "$work/run-w" >"$work/run-w.log" 2>&1
check "Windows runs the Linux archives and saves results" $?
# The file each runtime logged having saved, of the kind.
saved() { tr -d '\r' <"$1" | sed -n "s/.*saved $2 \(Result_[0-9a-f_-]*\.tvk\).*/\1/p" | head -n 1; }
for kind in des sealed; do
    lname=$(saved "$work/run-l.log" $kind)
    wname=$(saved "$work/run-w.log" $kind)
    if [ -z "$lname" ] || [ -z "$wname" ]; then
        check "both runtimes wrote a $kind result file" 1
        cat "$work/run-l.log" "$work/run-w.log" >&2
        continue
    fi
    lresult=$work/run-l/$lname
    wresult=$work/run-w/$wname
    check "$kind result files of the same inputs are the same bytes" "$(same_bytes "$lresult" "$wresult")"
    check "$kind result files have the same name" "$([ "$lname" = "$wname" ]; echo $?)"
    lpack results --passwords "$work/passwords.txt" "$wresult" >"$work/results-l" 2>/dev/null
    check "Linux reads the Windows $kind result file" $?
    wpack results --passwords "$work/passwords.txt" "$lresult" >"$work/results-w" 2>/dev/null
    check "Windows reads the Linux $kind result file" $?
    # The file field names the path each side was given.
    sed 's/"file":"[^"]*",//' "$work/results-l" >"$work/results-l.cut"
    tr -d '\r' <"$work/results-w" | sed 's/"file":"[^"]*",//' >"$work/results-w.cut"
    check "both read the same $kind result" "$(same_bytes "$work/results-l.cut" "$work/results-w.cut")"
    grep -q "\"format\":\"$kind\"" "$work/results-l.cut"
    check "the $kind result is read as $kind" $?
    answers="answers from the task"
    [ "$kind" = sealed ] && answers="answers from the sealed task"
    expected=$(printf '%s\000\001\377 \303\274' "$answers" | base64 -w 0)
    grep -q "\"data_base64\":\"$expected\"" "$work/results-l.cut"
    check "the $kind result holds the task's answers" $?
done

echo "cross-platform files: $passed passed, $failed failed"
[ "$failed" = 0 ]
