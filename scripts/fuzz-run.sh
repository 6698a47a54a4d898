#!/bin/sh
# Runs every libFuzzer target of a fuzz build on its seed corpus for a time,
# several at once, and prints each target's executions per second and
# coverage. Fails when any target reports a crash, a leak, a timeout or an
# out-of-memory.
#   scripts/fuzz-run.sh [BUILD_DIR [SECONDS [JOBS]]]
# New inputs go to a temporary folder, never into the seed corpora.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)

# One target: scripts/fuzz-run.sh --one BINARY (the parallel runs below).
if [ "${1:-}" = --one ]; then
    bin=$2
    name=$(basename "$bin")
    seeds="$ROOT/fuzz/corpus_${name#fuzz_}"
    mkdir -p "$WORK/$name/corpus"
    status=0
    if [ -d "$seeds" ]; then
        "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
            -artifact_prefix="$WORK/$name/" "$WORK/$name/corpus" "$seeds" > "$WORK/$name/log" 2>&1 || status=$?
    else
        echo "$name: no seed corpus $seeds" > "$WORK/$name/log"
        status=1
    fi
    echo "$status" > "$WORK/$name/status"
    exit 0
fi

BUILD=${1:-build-fuzz}
SECONDS_EACH=${2:-30}
JOBS=${3:-$(nproc 2>/dev/null || echo 2)}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/talvik-fuzz-run.XXXXXX")
export ROOT WORK SECONDS_EACH

# Targets named in FUZZ_SKIP (space-separated) are left out.
TARGETS=$(ls "$BUILD"/fuzz/fuzz_* 2>/dev/null | grep -v '\.' || true)
for skipped in ${FUZZ_SKIP:-}; do
    TARGETS=$(echo "$TARGETS" | grep -v "/$skipped\$" || true)
done
[ -n "$TARGETS" ] || { echo "no fuzz targets in $BUILD/fuzz (run make fuzz)"; exit 1; }

echo "$TARGETS" | xargs -P "$JOBS" -n 1 "$0" --one

failed=0
printf '%-24s %10s %8s %8s %8s  %s\n' target exec/s cov ft corpus result
for bin in $TARGETS; do
    name=$(basename "$bin")
    status=$(cat "$WORK/$name/status" 2>/dev/null || echo 1)
    last=$(grep -a -E '^#[0-9]+[[:space:]]+(INITED|NEW|REDUCE|pulse|DONE)' "$WORK/$name/log" | tail -1)
    cov=$(echo "$last" | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$last" | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
    corp=$(echo "$last" | sed -n 's/.*corp: \([0-9]*\).*/\1/p')
    execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$WORK/$name/log")
    result=ok
    if [ "$status" != 0 ]; then
        result="FAILED (status $status)"
        failed=1
    fi
    printf '%-24s %10s %8s %8s %8s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
done
if [ "$failed" != 0 ]; then
    for bin in $TARGETS; do
        name=$(basename "$bin")
        [ "$(cat "$WORK/$name/status")" = 0 ] && continue
        echo "=== $name (log and reproducers in $WORK/$name)"
        grep -E 'ERROR|SUMMARY|Test unit written|fuzz driver failed|==[0-9]+==' "$WORK/$name/log" | head -20
    done
    exit 1
fi
rm -rf "$WORK"
