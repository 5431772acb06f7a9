#!/usr/bin/env bash
# Installs everything the build, the tests and the benchmarks need on a fresh
# Debian 12 machine. Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  # cross compiler for the 32-bit Windows program (posix thread model)
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
  # native build of the portable core and the time service
  g++ cmake make pkgconf googletest libgtest-dev libgmock-dev libmicrohttpd-dev libgnutls28-dev
  # fuzz targets of the parsers: clang and its libFuzzer runtime
  clang libclang-rt-14-dev
  # the time service's HTTPS test (a test CA) and its Debian package check
  openssl lintian
  # running the program for real
  wine wine32:i386 wine64 xvfb xdotool x11-utils imagemagick fonts-liberation
  # Wine's Marlett, which draws the caption buttons (the tests copy it into their prefix)
  fonts-wine
  # the Windows installer, and its Authenticode signatures when given a certificate
  nsis osslsigncode
  # the MSI package (wixl, and msibuild for what wixl does not write)
  msitools wixl
  # end-to-end tests and benchmarks
  python3 python3-matplotlib python3-pytest python3-pytest-xdist python3-pil tinyproxy-bin wrk nginx-light hyperfine curl locales openssl
)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  need_update=1
fi
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "${need_update:-0}" = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  [ ${#missing[@]} -eq 0 ] || $sudo apt-get install -y -q "${missing[@]}"
fi
# German regional formats for the program under Wine.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  $sudo locale-gen >/dev/null
fi
echo "setup: all build and test dependencies are installed"
