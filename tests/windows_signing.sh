#!/bin/sh
# Signing the Windows programs with an organiser's certificate (here a
# self-made one): osslsigncode verifies each signed program against that
# certificate and names its holder, and the signed talvik.exe still starts.
# The zip of a build without a certificate holds unsigned programs.
#   tests/windows_signing.sh WINDOWS_BUILD ARCH
set -u
windows=$(cd "$1" && pwd)
arch=$2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
cd "$work" || exit 1
printf '%s\n' 'a pass phrase, not on any command line' >password
chmod 600 password
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -keyout key.pem -out cert.pem \
  -subj "/CN=Talvik Test Organiser/O=Kool 5" -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1
openssl pkcs12 -export -inkey key.pem -in cert.pem -out organiser.p12 -passout file:password
for name in talvik.exe tools/pack/talvik-pack.exe tools/dev/talvik-dev.exe; do
  cp "$windows/$name" .
done
if ! sh "$root/scripts/sign-windows.sh" organiser.p12 password talvik.exe talvik-pack.exe talvik-dev.exe >sign.out 2>&1; then
  echo "FAILED: signing:" >&2
  cat sign.out >&2
  status=1
fi
for program in talvik.exe talvik-pack.exe talvik-dev.exe; do
  if ! osslsigncode verify -CAfile cert.pem -in "$program" >verify.out 2>&1 ||
    ! grep -q "Talvik Test Organiser" verify.out; then
    echo "FAILED: $program is not signed by the test certificate:" >&2
    cat verify.out >&2
    status=1
  fi
done
# A wrong password signs nothing.
printf 'wrong\n' >wrong
cp "$windows/talvik.exe" unsigned.exe
if sh "$root/scripts/sign-windows.sh" organiser.p12 wrong unsigned.exe >/dev/null 2>&1 ||
  ! cmp -s unsigned.exe "$windows/talvik.exe"; then
  echo "FAILED: a wrong password signed or changed the program" >&2
  status=1
fi
. "$root/scripts/wine-prefix.sh"
use_wine_prefix "$windows/wine-prefix" "$arch" || exit 2
if ! wine ./talvik-pack.exe --help >help.out 2>&1 || ! grep -q 'talvik-pack pack' help.out; then
  echo "FAILED: the signed talvik-pack.exe does not run:" >&2
  cat help.out >&2
  status=1
fi
unzip -q "$(ls "$windows"/talvik-windows*.zip)" -d zip
for program in zip/*/*.exe; do
  if osslsigncode verify -in "$program" >/dev/null 2>&1; then
    echo "FAILED: $program of a build without a certificate is signed" >&2
    status=1
  fi
done
[ $status = 0 ] && echo "signing: the three programs verify against the organiser's certificate; unsigned by default"
exit $status
