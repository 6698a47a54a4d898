# Sourced by the scripts beside it that need an X server of their own.
# start_private_xvfb: starts one with xvfb-server.sh, sets DISPLAY and leaves
# the server's pid in $xvfb; fails when the server does not start.
# Read where the script is now, before the caller changes folder.
private_xvfb_server="$(cd "$(dirname "$0")" && pwd)/xvfb-server.sh"
start_private_xvfb() {
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  sh "$private_xvfb_server" 3 1024x768 3>"$fifo" &
  xvfb=$!
  number=""
  read -r number <"$fifo" || true
  rm -f "$fifo"
  [ -n "$number" ] || { echo "$(basename "$0"): the private X server (Xvfb) did not start" >&2; return 1; }
  export DISPLAY=":$number"
}
