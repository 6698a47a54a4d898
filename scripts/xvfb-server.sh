#!/bin/sh
# The one way this project starts a private X server, for the scripts
# (start_private_xvfb in private-xvfb.sh) and the tests (XvfbServer):
#   xvfb-server.sh FD WIDTHxHEIGHT [Xvfb option...]
# Xvfb picks a free display itself, so that runs side by side never meet,
# and writes its number and a newline to FD once it accepts clients. The
# script becomes the server, so its pid is the server's.
fd=$1 screen=$2
shift 2
exec Xvfb -displayfd "$fd" -screen 0 "${screen}x24" -nolisten tcp -noreset "$@" >/dev/null 2>&1
