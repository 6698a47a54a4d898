#!/bin/sh
# The shipped programs carry no failure injection: their platform layer has
# the check that never fails and none of the calls that ask for a failure.
#   check_no_test_hooks.sh NM PROGRAM...
set -eu
nm=$1
shift
status=0
for program in "$@"; do
    symbols=$("$nm" -C "$program")
    if ! printf '%s\n' "$symbols" | grep -q 'platform_injected_failure'; then
        echo "$program: no symbols to check (stripped?)"
        status=1
    elif printf '%s\n' "$symbols" | grep -qE 'platform_inject_failure|platform_clear_injected_failures'; then
        echo "$program holds the test hooks:"
        printf '%s\n' "$symbols" | grep -E 'platform_inject_failure|platform_clear_injected_failures'
        status=1
    fi
done
exit $status
