#!/usr/bin/env bash
# Lays out the Windows program as it is installed:
#   scripts/windows/stage.sh BUILD_BIN QT_PREFIX STAGE
# the programs, the engine, data\ (app.so and its assets), and every DLL they load (Qt's, its
# plug-ins', the C++ runtime's), found by following the import tables, so nothing is missing
# and nothing of the build (test doubles, tests) comes along.
set -euo pipefail

bin=$1
qt=$2
stage=$3
mingw_dirs=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

rm -rf "$stage"
mkdir -p "$stage/data"
cp "$bin/pelmar_transfert_local.exe" "$bin/pelmar_engine.dll" "$bin/pelmar_share.exe" "$stage/"
cp "$bin/data/app.so" "$stage/data/"
cp -r "$bin/data/resources" "$stage/data/"

# The plug-ins the window needs: the Windows platform, its style, the picture formats that
# previews show, and TLS (the update check) through the system's own schannel.
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll
  imageformats/qgif.dll imageformats/qico.dll imageformats/qjpeg.dll imageformats/qwebp.dll
  imageformats/qtiff.dll)
for plugin in "${plugins[@]}"; do
  mkdir -p "$stage/plugins/$(dirname "$plugin")"
  cp "$qt/plugins/$plugin" "$stage/plugins/$plugin"
done

# Qt looks for its plug-ins and translations beside the program.
printf '[Paths]\nPrefix=.\nPlugins=plugins\nTranslations=translations\n' >"$stage/qt.conf"
mkdir -p "$stage/translations"
cp /usr/share/qt6/translations/qtbase_fr.qm "$stage/translations/"

# Every DLL named by an import table that is not the system's: from Qt or the MinGW runtime.
find_dll() {
  local name=$1 dir
  for dir in "$qt/bin" "${mingw_dirs[@]}"; do
    local found
    found=$(find "$dir" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
    if [ -n "$found" ]; then
      echo "$found"
      return
    fi
  done
}
pending=$(find "$stage" -iname '*.exe' -o -iname '*.dll' -o -iname '*.so')
while [ -n "$pending" ]; do
  next=""
  for file in $pending; do
    for name in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
      [ -e "$stage/$name" ] && continue
      source=$(find_dll "$name")
      [ -n "$source" ] || continue # a system DLL
      cp "$source" "$stage/$name"
      next="$next $stage/$name"
    done
  done
  pending=$next
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.dll "$stage"/*.exe "$stage/data/app.so" \
  "$stage"/plugins/*/*.dll
