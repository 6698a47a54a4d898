#!/bin/sh
# Runs every benchmark program of a build and prints its figures.
set -eu
build=${1:-build}
for program in "$build"/bench/bench_*; do
  [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program"
done
