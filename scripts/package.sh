#!/usr/bin/env bash
# Builds the Windows installers from the release ZETO.exe, ZETO-Dienst.exe and
# the help pages as the build filled them in:
#   build/ZETO-Setup-<version>.exe  the setup program (Debian's makensis, installer/zeto.nsi)
#   build/ZETO-<version>.msi        the Windows Installer package for software
#                                   distribution (Debian's wixl, installer/zeto.wxs)
#   build/ZETO-Richtlinien/         the group policy templates (policy/, same layout),
#                                   beside the setup file; both installers also carry them
# The version comes from src/res/resource.h, the same numbers as ZETO.exe's
# version resource.
#   scripts/package.sh            brings the release programs up to date first
#   ZETO_WIN_BUILD=dir scripts/package.sh   uses that mingw build folder (relative or absolute)
#   ZETO_SETUP=file scripts/package.sh      writes the setup file there (the end-to-end
#                                           tests read the same variable)
#   ZETO_MSI=file scripts/package.sh        writes the MSI there (so do the tests)
#   ZETO_MSI_VERSION=3.6.1 scripts/package.sh
#       gives the MSI another version (and so another product code), as an older
#       or newer package for trying upgrades
#   ZETO_SIGN_CERT=cert.pem ZETO_SIGN_KEY=key.pem scripts/package.sh
#   ZETO_SIGN_PFX=cert.pfx ZETO_SIGN_PASSWORD=... scripts/package.sh
#       signs ZETO.exe, ZETO-Dienst.exe, the uninstaller, the setup file and the
#       MSI (scripts/sign.sh); without these variables nothing is signed
set -euo pipefail
# The certificate's files as named from the caller's folder.
for name in ZETO_SIGN_CERT ZETO_SIGN_KEY ZETO_SIGN_PFX; do
  [ -z "${!name:-}" ] || export "$name=$(realpath -m "${!name}")"
done
cd "$(dirname "$0")/.."

build=$(realpath -m "${ZETO_WIN_BUILD:-build/win}")
for tool in makensis wixl msibuild python3; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done
# The group policy templates: policy/ZETO.admx and its texts per language.
policy_files=(ZETO.admx de-DE/ZETO.adml en-US/ZETO.adml)
for file in "${policy_files[@]}"; do
  [ -f "policy/$file" ] || { echo "package: policy/$file is missing" >&2; exit 1; }
done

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
msi=$(realpath -m "${ZETO_MSI:-build/ZETO-$version.msi}")

mkdir -p "$(dirname "$out")" "$(dirname "$msi")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
programs="$build/src"
signing=()
sign=""
if [ -n "${ZETO_SIGN_PFX:-}${ZETO_SIGN_CERT:-}${ZETO_SIGN_KEY:-}" ]; then
  sign=1
  # Signed copies of the programs: the build's own stay unsigned, so a later
  # setup without a certificate carries no signature, and the build does not
  # see them changed.
  programs="$work/programs"
  mkdir "$programs"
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
  -DPROGRAM_DIR="$programs" -DHELP_DIR="$help" -DRES_DIR="$PWD/src/res" -DPOLICY_DIR="$PWD/policy" \
  -DOUT_FILE="$out" "${signing[@]}" installer/zeto.nsi
echo "package: $out ($(stat -c %s "$out") bytes)"

# The group policy templates beside the setup file, for the domain's central store.
policy_out="$(dirname "$out")/ZETO-Richtlinien"
rm -rf "$policy_out"
for file in "${policy_files[@]}"; do
  install -D -m 644 "policy/$file" "$policy_out/$file"
done
echo "package: $policy_out"

# ------------------------------------------------------------------ the MSI

# Windows Installer compares three fields of a version: the revision, which
# each build raises, is the third.
msi_version=${ZETO_MSI_VERSION:-$major.$minor.$revision}
[[ $msi_version =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,5}$ ]] || { echo "package: bad MSI version $msi_version" >&2; exit 1; }
# One product code per version, the same each time that version is built: an
# upgrade replaces another version, and a package of this version installed
# twice is one product. Derived from the upgrade code, which never changes.
upgrade_code=$(sed -n 's/.*define UpgradeCode = "{\([0-9A-Fa-f-]*\)}".*/\1/p' installer/zeto.wxs)
[ -n "$upgrade_code" ] || { echo "package: no UpgradeCode in installer/zeto.wxs" >&2; exit 1; }
product_code=$(python3 -c 'import sys, uuid; print("{%s}" % str(uuid.uuid5(uuid.UUID(sys.argv[1]), "ZETO " + sys.argv[2])).upper())' \
  "$upgrade_code" "$msi_version")

# wixl reads its files by paths relative to its working folder.
stage="$work/msi"
mkdir "$stage"
ln -s "$programs" "$stage/programs"
ln -s "$help" "$stage/help"
ln -s "$PWD/policy" "$stage/policy"
ln -s "$PWD/src/res" "$stage/res"
# The help pages as a component group, one component per page (its key path).
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi"><Fragment>'
  echo '  <ComponentGroup Id="HelpPages" Directory="HELPDIR">'
  for page in "$help"/*; do
    name=$(basename "$page")
    [[ $name =~ ^[A-Za-z0-9_.-]+$ ]] || { echo "package: help page name $name" >&2; exit 1; }
    id="Help_${name//-/_}"
    echo "    <Component Id=\"$id\" Guid=\"*\"><File Id=\"$id\" Name=\"$name\" Source=\"help/$name\" KeyPath=\"yes\"/></Component>"
  done
  echo '  </ComponentGroup>'
  echo '</Fragment></Wix>'
} >"$stage/help.wxs"
wxs="$PWD/installer/zeto.wxs"
(cd "$stage" && wixl --arch x86 -o zeto.msi \
  -D Version="$msi_version" -D ProductCode="$product_code" \
  -D ProgramDir=programs -D PolicyDir=policy -D ResDir=res \
  -D WebHost="$web_host" -D SupportMail="$support_mail" -D DownloadPath="$download_path" \
  "$wxs" help.wxs)
# What wixl cannot write: the features' conditions; the properties that pass
# from the dialogs to the installation; a rollback action (an executable from
# a file, 18, ignoring its exit code 64, rollback 256, in the script 1024,
# without impersonation 2048); and German as the package's language in its
# summary (wixl writes English there).
msibuild "$stage/zeto.msi" -i installer/zeto-conditions.idt \
  -q "UPDATE \`Property\` SET \`Value\` = 'ZETO_OLDER_VERSION;ZETO_NEWER_VERSION;TIMESERVER;INTERVALL;NOSERVICE;POLICYDEFINITIONS' WHERE \`Property\` = 'SecureCustomProperties'" \
  -q "UPDATE \`CustomAction\` SET \`Type\` = 3410 WHERE \`Action\` = 'ZetoServiceInstallRollback'"
msibuild "$stage/zeto.msi" -s "ZETO $msi_version" "MERVAN Software" "Intel;1031"
[ -z "$sign" ] || bash scripts/sign.sh "$stage/zeto.msi"
mv "$stage/zeto.msi" "$msi"
echo "package: $msi ($(stat -c %s "$msi") bytes, version $msi_version, product code $product_code)"
