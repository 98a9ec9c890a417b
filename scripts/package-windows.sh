#!/usr/bin/env bash
# Builds the Windows installer on Debian and checks it under wine:
#   scripts/package-windows.sh           dist/PelmarTransfert-<version>-setup.exe, then --check
#   scripts/package-windows.sh --check   installs the existing installer in a fresh wine prefix
#                                        and uses the program as a person would (see
#                                        scripts/windows/check-package.sh)
# Qt for Windows is built once per machine from Debian's source packages (about 20 minutes on 6
# free cores, an hour on 2) into PELMAR_WINDOWS_CACHE (default ~/.cache/pelmar-windows), and
# reused while its inputs stay the same; a repeated run takes about two minutes.
#
# Signing: PELMAR_SIGN_CERT (PEM certificate, or chain) and PELMAR_SIGN_KEY (PEM private key)
# sign the programs and the installer with osslsigncode; the signer's common name on that
# certificate becomes the publisher whose signature the update screen requires.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

check_only=0
for arg in "$@"; do
  case "$arg" in
  --check) check_only=1 ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
  esac
done

version=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
installer="$root/dist/PelmarTransfert-$version-setup.exe"
step() { printf '\n==== %s\n' "$*"; }

if [ "$check_only" = 1 ]; then
  exec scripts/windows/check-package.sh "$installer"
fi

started=$(date +%s)
scripts/install-deps.sh --windows

cache=${PELMAR_WINDOWS_CACHE:-$HOME/.cache/pelmar-windows}
jobs=${PELMAR_JOBS:-$(($(nproc) < 6 ? $(nproc) : 6))}

step "Qt for Windows"
qt=$(scripts/windows/build-qt.sh "$cache")
echo "Qt: $qt"

step "qrcodegen for Windows"
qrcodegen=$(scripts/windows/build-qrcodegen.sh "$cache")
echo "qrcodegen: $qrcodegen"

publisher=""
if [ -n "${PELMAR_SIGN_CERT:-}" ]; then
  : "${PELMAR_SIGN_KEY:?PELMAR_SIGN_KEY must name the private key of PELMAR_SIGN_CERT}"
  publisher=$(openssl x509 -in "$PELMAR_SIGN_CERT" -noout -subject -nameopt utf8,sep_multiline |
    sed -n 's/^ *CN=//p' | head -1)
  [ -n "$publisher" ] || { echo "no common name on $PELMAR_SIGN_CERT" >&2; exit 1; }
  echo "publisher: $publisher"
fi

step "the programs"
build="$root/build/windows-package"
# The toolchain is read once, when the build folder is made: another Qt needs a new folder.
if [ "$(cat "$build/.qt-prefix" 2>/dev/null)" != "$qt" ]; then
  rm -rf "$build"
  mkdir -p "$build"
  echo "$qt" >"$build/.qt-prefix"
fi
# Qt's toolchain file finds Qt for Windows and hands over to ours, with the C++ runtime in DLLs
# shared by Qt, the engine and the application library.
PKG_CONFIG_LIBDIR="$qrcodegen/lib/pkgconfig" PKG_CONFIG_PATH="" cmake -S . -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64-shared-runtime.cmake" \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
  -DPELMAR_CROSS_PREFIXES="$qrcodegen" \
  -DPELMAR_BUILD_TESTS=OFF -DPELMAR_BUILD_APP=ON \
  -DPELMAR_UPDATE_PUBLISHER_NAME="$publisher" >/dev/null
PKG_CONFIG_LIBDIR="$qrcodegen/lib/pkgconfig" cmake --build "$build" -j "$jobs"

step "the installed layout"
stage="$build/stage"
scripts/windows/stage.sh "$build/bin" "$qt" "$stage"

sign() {
  [ -n "$publisher" ] || return 0
  local file=$1
  osslsigncode sign -certs "$PELMAR_SIGN_CERT" -key "$PELMAR_SIGN_KEY" \
    ${PELMAR_SIGN_PASS:+-pass "$PELMAR_SIGN_PASS"} -h sha256 -n "PelmarTransfert local" \
    -in "$file" -out "$file.signed" >/dev/null
  mv "$file.signed" "$file"
}
if [ -n "$publisher" ]; then
  for file in "$stage/pelmar_transfert_local.exe" "$stage/pelmar_share.exe" \
    "$stage/pelmar_engine.dll" "$stage/data/app.so"; do
    sign "$file"
  done
fi

step "the installer"
mkdir -p "$root/dist"
files="$build/uninstall-files.nsh"
# Files first, then folders from the deepest up, in NSIS's Windows paths.
(cd "$stage" && find . -type f | sed 's|^\./||' | sort | while read -r f; do
  printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
done
  cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | while read -r d; do
    printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
  done) >"$files"
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" \
  -DICON="$root/host/win32/resources/app_icon.ico" -DOUTFILE="$installer" \
  scripts/windows/installer.nsi
sign "$installer"
[ -n "$publisher" ] && osslsigncode verify -CAfile "$PELMAR_SIGN_CERT" -in "$installer" | tail -1
echo "installer: $installer ($(du -h "$installer" | cut -f1)), built in $(($(date +%s) - started)) s"

step "the check under wine"
scripts/windows/check-package.sh "$installer"
