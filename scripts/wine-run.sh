#!/bin/sh
# How a Windows build runs its own programs (the demo's packing, the test
# programs): under Wine, in the build's own prefix, never the user's.
#   scripts/wine-run.sh PREFIX ARCH PROGRAM [ARGS...]
set -eu
prefix=$1
arch=$2
shift 2
. "$(dirname "$0")/wine-prefix.sh"
use_wine_prefix "$prefix" "$arch"
exec wine "$@"
