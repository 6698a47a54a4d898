# Sourced: use_wine_prefix PREFIX ARCH makes PREFIX the Wine prefix of the
# programs started after it (exported), for a build of ARCH (x86_64 or
# i686, which gets a 32-bit Windows as on a school's machine), making it
# first when it is missing or was made by another Wine: a prefix made
# before wine32 was installed, for one, no longer starts a 64-bit program
# ("could not load kernel32.dll"). Parallel callers (make -j, ctest -j)
# wait for the one that makes it.

wine_setup_stamp() {
  echo "arch $1"
  dpkg-query -W -f='${binary:Package} ${Version}\n' wine wine64 wine32:i386 2>/dev/null || true
}

use_wine_prefix() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  case "$2" in
    x86_64) unset WINEARCH ;;
    i686) export WINEARCH=win32 ;;
    *) echo "use_wine_prefix: unknown architecture $2" >&2; return 2 ;;
  esac
  stamp=$(wine_setup_stamp "$2")
  [ "$(cat "$WINEPREFIX/talvik-wine-setup" 2>/dev/null)" = "$stamp" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 8
    if [ "$(cat "$WINEPREFIX/talvik-wine-setup" 2>/dev/null)" != "$stamp" ]; then
      wineserver -k 2>/dev/null || true
      rm -rf "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1
      wineserver -w
      echo "$stamp" >"$WINEPREFIX/talvik-wine-setup"
    fi
  ) 8>"$WINEPREFIX.lock"
}
