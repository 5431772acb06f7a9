#!/usr/bin/env bash
# Builds the Windows installer build/ZETO-Setup-<version>.exe from the release
# ZETO.exe, ZETO-Dienst.exe and the help pages as the build filled them in
# (Debian's makensis). The version comes from src/res/resource.h, the same
# numbers as ZETO.exe's version resource.
#   scripts/package.sh            brings the release programs up to date first
#   ZETO_WIN_BUILD=dir scripts/package.sh   uses that mingw build folder (relative or absolute)
#   ZETO_SETUP=file scripts/package.sh      writes the setup file there (the end-to-end
#                                           tests read the same variable)
#   ZETO_SIGN_CERT=cert.pem ZETO_SIGN_KEY=key.pem scripts/package.sh
#   ZETO_SIGN_PFX=cert.pfx ZETO_SIGN_PASSWORD=... scripts/package.sh
#       signs ZETO.exe, ZETO-Dienst.exe, the uninstaller and the setup file
#       (scripts/sign.sh); without these variables nothing is signed
set -euo pipefail
# The certificate's files as named from the caller's folder.
for name in ZETO_SIGN_CERT ZETO_SIGN_KEY ZETO_SIGN_PFX; do
  [ -z "${!name:-}" ] || export "$name=$(realpath -m "${!name}")"
done
cd "$(dirname "$0")/.."

build=$(realpath -m "${ZETO_WIN_BUILD:-build/win}")
command -v makensis >/dev/null || { echo "package: makensis is missing (bash scripts/setup.sh)" >&2; exit 1; }

# Always through the build: it does nothing when the programs are up to date,
# and a setup file never carries programs older than their sources.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target ZETO ZETO-Dienst >/dev/null
# ZETO's build fills the version into the pages' footers here.
help="$build/src/help-pages"
[ -f "$help/index.htm" ] || { echo "package: no built help pages in $help" >&2; exit 1; }

number() { sed -n "s/^#define ZETO_VERSION_$1 \([0-9]*\)\$/\1/p" src/res/resource.h; }
major=$(number MAJOR) minor=$(number MINOR) revision=$(number REVISION)
[ -n "$major" ] && [ -n "$minor" ] && [ -n "$revision" ] || { echo "package: no version in src/res/resource.h" >&2; exit 1; }
version="$major.$minor.0"
# The maker's addresses, as the program has them, for the uninstall entry's support details.
maker() { sed -n "s/^inline constexpr const char\* k$1 = \"\(.*\)\";\$/\1/p" src/support/maker.h; }
web_host=$(maker WebHost) support_mail=$(maker SupportMail) download_path=$(maker DownloadPath)
[ -n "$web_host" ] && [ -n "$support_mail" ] && [ -n "$download_path" ] || { echo "package: no addresses in src/support/maker.h" >&2; exit 1; }
out=$(realpath -m "${ZETO_SETUP:-build/ZETO-Setup-$version.exe}")

mkdir -p "$(dirname "$out")"
programs="$build/src"
signing=()
if [ -n "${ZETO_SIGN_PFX:-}${ZETO_SIGN_CERT:-}${ZETO_SIGN_KEY:-}" ]; then
  # Signed copies of the programs: the build's own stay unsigned, so a later
  # setup without a certificate carries no signature, and the build does not
  # see them changed.
  programs=$(mktemp -d)
  trap 'rm -rf "$programs"' EXIT
  for exe in ZETO.exe ZETO-Dienst.exe; do
    cp "$build/src/$exe" "$programs/$exe"
    bash scripts/sign.sh "$programs/$exe"
  done
  # makensis signs the uninstaller before it packs it and the setup file it wrote.
  signing=(-DSIGN_COMMAND="bash \"$PWD/scripts/sign.sh\"")
fi
makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$version" -DVERSION_FULL="$version.$revision" -DVERSION_MAJOR="$major" -DVERSION_MINOR="$minor" \
  -DWEB_HOST="$web_host" -DSUPPORT_MAIL="$support_mail" -DDOWNLOAD_PATH="$download_path" \
  -DPROGRAM_DIR="$programs" -DHELP_DIR="$help" -DRES_DIR="$PWD/src/res" \
  -DOUT_FILE="$out" "${signing[@]}" installer/zeto.nsi
echo "package: $out ($(stat -c %s "$out") bytes)"
