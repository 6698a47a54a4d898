#!/bin/sh
# Signs Windows programs in place with the organiser's code-signing
# certificate, so that Windows shows the organiser as the publisher instead
# of "Unknown publisher". The certificate is a PKCS#12 file (.p12 or .pfx,
# the certificate with its private key); its password is read from a file,
# never from the command line, where other users of the machine could read it.
#   scripts/sign-windows.sh CERTIFICATE.p12 PASSWORD_FILE PROGRAM.exe...
# SIGN_TIMESTAMP_URL in the environment adds a time stamp from that RFC 3161
# server, which keeps the signature valid after the certificate expires.
set -eu
certificate=$1
password_file=$2
shift 2
for file in "$certificate" "$password_file"; do
  [ -r "$file" ] || { echo "sign-windows: cannot read $file" >&2; exit 1; }
done
command -v osslsigncode >/dev/null || { echo "sign-windows: osslsigncode is not installed" >&2; exit 1; }
for program in "$@"; do
  signed="$program.signed"
  rm -f "$signed"
  # shellcheck disable=SC2086
  if ! osslsigncode sign -pkcs12 "$certificate" -readpass "$password_file" -h sha256 -n "Talvik" \
    ${SIGN_TIMESTAMP_URL:+-ts "$SIGN_TIMESTAMP_URL"} -in "$program" -out "$signed" >"$signed.log" 2>&1; then
    echo "sign-windows: $program could not be signed:" >&2
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    exit 1
  fi
  rm -f "$signed.log"
  mv "$signed" "$program"
  echo "sign-windows: signed $(basename "$program")"
done
