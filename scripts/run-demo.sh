#!/bin/sh
# Runs the demo contest from the build folder.
set -eu
build=${1:-build}
cd "$build"
exec ./talvik demo
