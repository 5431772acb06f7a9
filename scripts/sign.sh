#!/usr/bin/env bash
# Signs a Windows program, setup file, uninstaller or MSI package in place
# (Authenticode, SHA-256, osslsigncode) with the certificate the environment names:
#   ZETO_SIGN_CERT=cert.pem ZETO_SIGN_KEY=key.pem scripts/sign.sh FILE
#   ZETO_SIGN_PFX=cert.pfx ZETO_SIGN_PASSWORD=... scripts/sign.sh FILE
# scripts/package.sh calls it for the programs and the MSI, makensis for the
# uninstaller and the setup file it writes.
set -euo pipefail

[ $# -eq 1 ] && [ -f "$1" ] || { echo "sign: usage: scripts/sign.sh FILE (an existing file)" >&2; exit 2; }
file=$1
command -v osslsigncode >/dev/null || { echo "sign: osslsigncode is missing (bash scripts/setup.sh)" >&2; exit 1; }

# Private scratch folder (mode 700): the password file and the signed copy.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
umask 077

if [ -n "${ZETO_SIGN_PFX:-}" ]; then
  [ -z "${ZETO_SIGN_CERT:-}${ZETO_SIGN_KEY:-}" ] || { echo "sign: give either ZETO_SIGN_PFX or ZETO_SIGN_CERT and ZETO_SIGN_KEY" >&2; exit 1; }
  [ -f "$ZETO_SIGN_PFX" ] || { echo "sign: no file $ZETO_SIGN_PFX (ZETO_SIGN_PFX)" >&2; exit 1; }
  # The password goes through a file only this user can read, never on a
  # command line (printf is bash's own, no process of its own).
  printf '%s' "${ZETO_SIGN_PASSWORD-}" >"$work/password"
  key=(-pkcs12 "$ZETO_SIGN_PFX" -readpass "$work/password")
elif [ -n "${ZETO_SIGN_CERT:-}" ] && [ -n "${ZETO_SIGN_KEY:-}" ]; then
  [ -f "$ZETO_SIGN_CERT" ] || { echo "sign: no file $ZETO_SIGN_CERT (ZETO_SIGN_CERT)" >&2; exit 1; }
  [ -f "$ZETO_SIGN_KEY" ] || { echo "sign: no file $ZETO_SIGN_KEY (ZETO_SIGN_KEY)" >&2; exit 1; }
  key=(-certs "$ZETO_SIGN_CERT" -key "$ZETO_SIGN_KEY")
else
  echo "sign: no certificate: set ZETO_SIGN_CERT and ZETO_SIGN_KEY, or ZETO_SIGN_PFX and ZETO_SIGN_PASSWORD" >&2
  exit 1
fi

# Without a timestamp (-ts): the build machines have no network, so the
# signature counts only while the certificate is valid.
if ! osslsigncode sign "${key[@]}" -h sha256 -n "ZETO" -in "$file" -out "$work/signed" >"$work/log" 2>&1; then
  echo "sign: osslsigncode could not sign $file:" >&2
  cat "$work/log" >&2
  exit 1
fi
# In place, so the file keeps its name and mode (makensis reads it back).
cat "$work/signed" >"$file"
