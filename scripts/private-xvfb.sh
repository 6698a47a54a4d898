# Sourced by the scripts that need an X server of their own.
# start_private_xvfb: starts Xvfb on a display it picks itself (so that runs
# side by side never meet), sets DISPLAY and leaves the server's pid in $xvfb.
start_private_xvfb() {
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb=$!
  read -r number <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$number"
}
