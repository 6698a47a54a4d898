# Sourced by the cross-platform tests: checks counted as passed or failed,
# each failure named.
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
