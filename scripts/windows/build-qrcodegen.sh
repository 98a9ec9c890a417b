#!/usr/bin/env bash
# Cross-builds qrcodegen (C++) for 64-bit Windows from Debian's source package:
#   scripts/windows/build-qrcodegen.sh CACHE_DIR
# prints its prefix (include/, lib/ and a pkg-config file, as Debian lays it out). Made once,
# under a name that is a digest of the source and of this script; it takes seconds.
set -euo pipefail

cache=$(realpath -m "$1")
apt_opts=(-o "Dir::Etc::SourceParts=$cache/apt/sources.list.d" -o "Dir::State::Lists=$cache/apt/lists"
  -o "Dir::Etc::SourceList=/dev/null" -o DPkg::Lock::Timeout=600)
mkdir -p "$cache/src"
if ! ls "$cache/src"/qr-code-generator_*.orig.tar.* >/dev/null 2>&1; then
  # The source list is the one that scripts/windows/build-qt.sh writes and updates.
  (cd "$cache/src" && apt-get "${apt_opts[@]}" source --download-only qr-code-generator >/dev/null 2>&1) || true
fi
tarball=$(ls "$cache/src"/qr-code-generator_*.orig.tar.* | head -1)
key=$(cat "$tarball" "$0" | sha256sum | cut -c1-16)
prefix="$cache/qrcodegen-$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xf "$tarball" -C "$work" --strip-components=1
rm -rf "$prefix"
mkdir -p "$prefix/include/qrcodegen" "$prefix/lib/pkgconfig"
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -c "$work/cpp/qrcodegen.cpp" -o "$work/qrcodegen.o"
x86_64-w64-mingw32-ar rcs "$prefix/lib/libqrcodegencpp.a" "$work/qrcodegen.o"
cp "$work/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/"
version=$(basename "$tarball" | sed 's/^qr-code-generator_\([0-9.]*\)\.orig.*/\1/')
cat >"$prefix/lib/pkgconfig/qrcodegencpp.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/qrcodegen

Name: qrcodegencpp
Description: QR Code generator library, C++, for Windows
Version: $version
Libs: -L\${libdir} -lqrcodegencpp
Cflags: -I\${includedir}
PC
touch "$prefix/.complete"
echo "$prefix"
