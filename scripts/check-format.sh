#!/bin/sh
# Fails when a C++ file of ours is not as .clang-format has it; with --fix
# rewrites them. Uses Debian's clang-format (scripts/install-deps.sh).
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' | grep -v '^tests/data/')
if [ "${1:-}" = "--fix" ]; then
    # shellcheck disable=SC2086
    clang-format -i $files
    exit 0
fi
# shellcheck disable=SC2086
if ! clang-format --dry-run --Werror $files; then
    echo "check-format: run 'make format' and commit the result" >&2
    exit 1
fi
