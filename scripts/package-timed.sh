#!/usr/bin/env bash
# Builds the Debian package of zeto-timed (release build, hardened as Debian
# builds its own packages) and checks it with lintian.
#
#   scripts/package-timed.sh        -> build/package-timed/package/zeto-timed_*.deb
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/package-timed"
hardening="-O2 -g -fstack-protector-strong -D_FORTIFY_SOURCE=2 -fstack-clash-protection -fcf-protection"

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=None -DZETO_SANITIZE=OFF -DZETO_TIMED_PACKAGE=ON \
  -DCMAKE_CXX_FLAGS="$hardening" -DCMAKE_C_FLAGS="$hardening" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" --target zeto-timed zeto-timed-docs -j2 >/dev/null
rm -rf "$build/package"
# Only what the package's install rules name: the rest of the tree installs nothing.
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/zeto-timed_*.deb)
echo "package: $deb"
dpkg-deb --field "$deb"
dpkg-deb --contents "$deb"
if command -v lintian >/dev/null; then
  echo "lintian:"
  # Only the maker can sign and upload; a local build has no .changes to check.
  lintian --tag-display-limit 0 --info "$deb" || true
fi
