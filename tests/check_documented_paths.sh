#!/bin/sh
# Every build/ path that README.md and docs/*.md name is one this build
# makes: the files and folders exist (a pattern's folder does), and each
# program under tools/ and tests/ runs with --help. Every link between the
# documents reaches a file, and a heading of it when it names one.
# Usage: SOURCE_DIR BUILD_DIR
set -eu
src=$1
build=$2
# Made by a run, not by the build: ./run demo's screenshots without a display.
made_by_a_run="build/demo-start.png build/demo-final.png"

failures=0
fail() {
    echo "$1"
    failures=$((failures + 1))
}

paths=$(grep -ohE '(^|[^A-Za-z0-9_.-])build/[A-Za-z0-9_./*-]*' "$src/README.md" "$src"/docs/*.md |
    sed -E 's/^[^b]//; s/[.,:;]+$//' | sort -u)
# The patterns among them stay patterns.
set -f
[ -n "$paths" ] || fail "no build/ path found in README.md or docs/*.md"
for path in $paths; do
    case " $made_by_a_run " in *" $path "*) continue ;; esac
    file=$build/${path#build/}
    case $path in
    *'*'*)
        [ -d "$(dirname "$file")" ] || fail "$path: the build makes no folder $(dirname "$path")"
        continue
        ;;
    esac
    if [ ! -e "$file" ]; then
        fail "$path: the build makes no such file or folder"
        continue
    fi
    case $path in
    build/talvik)
        [ -x "$file" ] || fail "$path: not a program"
        ;;
    build/tools/*/* | build/tests/*)
        if [ -f "$file" ]; then
            if [ ! -x "$file" ]; then
                fail "$path: not a program"
            elif ! "$file" --help >/dev/null 2>&1; then
                fail "$path --help fails"
            fi
        fi
        ;;
    esac
done

# A heading's anchor as the Markdown renderers make it.
anchors() {
    sed -n 's/^#\{1,6\} //p' "$1" | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'
}
links=0
set +f
for doc in "$src/README.md" "$src"/docs/*.md; do
    dir=$(dirname "$doc")
    for link in $(grep -oE '\]\([^) ]+\)' "$doc" | sed -E 's/^\]\(//; s/\)$//' | grep -vE '^[a-z]+:'); do
        links=$((links + 1))
        target=${link%%#*}
        anchor=${link#"$target"}
        [ -n "$target" ] && file=$dir/$target || file=$doc
        if [ ! -e "$file" ]; then
            fail "${doc#"$src"/}: the link $link reaches no file"
        elif [ -n "$anchor" ] && ! anchors "$file" | grep -qxF "${anchor#\#}"; then
            fail "${doc#"$src"/}: the link $link reaches no heading"
        fi
    done
done
echo "$(echo "$paths" | wc -l) documented build paths, $links links, $failures wrong"
[ "$failures" -eq 0 ]
