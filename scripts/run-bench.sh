#!/bin/sh
# Runs every benchmark program of a build (make bench), after installing
# the baselines some benchmarks compare against (install-deps.sh --bench).
set -eu
BUILD=${1:-build}

"$(dirname "$0")/install-deps.sh" --bench

# Every program runs; one that fails (it could not measure what it should)
# fails the whole run at the end, with its name.
failed=""
for program in "$BUILD"/bench/bench_*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" || failed="$failed $(basename "$program")"
done
# talvik.exe's start under Wine beside the software renderer's; skipped
# without Wine or a Windows build.
sh "$(dirname "$0")/bench-windows-start.sh" || failed="$failed windows_start"
if [ -n "$failed" ]; then
  echo "benchmarks that failed:$failed" >&2
  exit 1
fi
