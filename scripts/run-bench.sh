#!/bin/sh
# Runs every benchmark program of a build (make bench). The baselines some
# benchmarks compare against are installed here, not by install-deps.sh,
# since neither the build nor the tests need them.
set -eu
BUILD=${1:-build}

BENCH_PACKAGES="python3-pil libvips-tools pigz lua-cjson love"
missing=""
for p in $BENCH_PACKAGES; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    *"install ok installed"*) ;;
    *) missing="$missing $p" ;;
  esac
done
if [ -n "$missing" ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing:$missing" >&2
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q >/dev/null
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -q --no-install-recommends $missing >/dev/null
fi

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
