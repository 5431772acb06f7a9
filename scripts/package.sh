#!/usr/bin/env bash
# Builds the Windows installer build/ZETO-Setup-<version>.exe from the release
# ZETO.exe and the help pages (Debian's makensis). The version comes from
# src/res/resource.h, the same numbers as ZETO.exe's version resource.
#   scripts/package.sh            brings the release programs up to date first
#   ZETO_WIN_BUILD=dir scripts/package.sh   uses that mingw build folder
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZETO_WIN_BUILD:-build/win}
command -v makensis >/dev/null || { echo "package: makensis is missing (bash scripts/setup.sh)" >&2; exit 1; }

# Always through the build: it does nothing when the programs are up to date,
# and a setup file never carries programs older than their sources.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target ZETO ZETO-Dienst >/dev/null

number() { sed -n "s/^#define ZETO_VERSION_$1 \([0-9]*\)\$/\1/p" src/res/resource.h; }
major=$(number MAJOR) minor=$(number MINOR) revision=$(number REVISION)
[ -n "$major" ] && [ -n "$minor" ] && [ -n "$revision" ] || { echo "package: no version in src/res/resource.h" >&2; exit 1; }
version="$major.$minor.0"
out="build/ZETO-Setup-$version.exe"

mkdir -p build
makensis -V2 -INPUTCHARSET UTF8 \
  -DVERSION="$version" -DVERSION_FULL="$version.$revision" \
  -DPROGRAM_DIR="$PWD/$build/src" -DHELP_DIR="$PWD/help" -DRES_DIR="$PWD/src/res" \
  -DOUT_FILE="$PWD/$out" installer/zeto.nsi
echo "package: $out ($(stat -c %s "$out") bytes)"
