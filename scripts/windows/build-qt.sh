#!/usr/bin/env bash
# Builds Qt 6.4.2 for 64-bit Windows from Debian's source packages, with MinGW-w64:
#   scripts/windows/build-qt.sh CACHE_DIR
# prints the folder where it is installed. The build is made once per machine: its folder is
# named by a digest of its inputs (the Debian sources, this script, the toolchain files), so it
# is reused while none of them changes. The first build takes about 20 minutes on 6 cores (an
# hour on 2); its log is CACHE_DIR/qt-build.log.
set -euo pipefail

cache=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
jobs=${PELMAR_QT_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}

# Debian's source packages of the parts of Qt the application uses: qtbase and the picture
# formats (WebP among them). The window draws its icons and speaks WebSocket without Qt.
# The host tools (moc, rcc, uic) come from Debian's own Qt of the same version.
qt_version=6.4.2
modules=(qt6-base qt6-imageformats)
toolchain="$root/cmake/mingw-w64-x86_64-shared-runtime.cmake"

apt_opts=(-o "Dir::Etc::SourceParts=$cache/apt/sources.list.d" -o "Dir::State::Lists=$cache/apt/lists"
  -o "Dir::Etc::SourceList=/dev/null" -o DPkg::Lock::Timeout=600)
mkdir -p "$cache/apt/sources.list.d" "$cache/apt/lists/partial" "$cache/src"
cat >"$cache/apt/sources.list.d/debian-src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
log() { echo "[qt] $*" >&2; }

# A module is there once its description and every file it lists are.
fetched() {
  local dsc
  dsc=$(ls "$cache/src/$1"_*.dsc 2>/dev/null | head -1) && [ -n "$dsc" ] || return 1
  local file
  for file in $(sed -n '/^Files:/,/^$/p' "$dsc" | awk 'NF == 3 {print $3}'); do
    [ -f "$cache/src/$file" ] || return 1
  done
}
missing=()
for m in "${modules[@]}"; do
  fetched "$m" || missing+=("$m")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "fetching Debian's sources of ${missing[*]}"
  apt-get "${apt_opts[@]}" update -qq
  for m in "${missing[@]}"; do
    (cd "$cache/src" && apt-get "${apt_opts[@]}" source --download-only "$m" >/dev/null 2>&1) || true
    fetched "$m" || { log "Debian's sources of $m cannot be fetched (apt-get source $m)"; exit 1; }
  done
fi

dscs=()
for m in "${modules[@]}"; do
  dscs+=("$(ls "$cache/src/${m}"_*.dsc | head -1)")
done
key=$(cat "${dscs[@]}" "$0" "$toolchain" "$root/cmake/mingw-w64-x86_64.cmake" | sha256sum | cut -c1-16)
prefix="$cache/qt-$qt_version-$key"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work="$cache/qt-build-$key"
# One Qt per cache: an earlier build, made from other inputs, goes.
rm -rf "$cache"/qt-"$qt_version"-* "$cache"/qt-build-*
mkdir -p "$work"
logfile="$cache/qt-build.log"
: >"$logfile"
start=$(date +%s)
log "building Qt $qt_version for Windows into $prefix with $jobs jobs"
log "about 20 minutes on 6 free cores, an hour on 2; the log is $logfile"

for i in "${!modules[@]}"; do
  dpkg-source --no-check -x "${dscs[$i]}" "$work/${modules[$i]}" >>"$logfile" 2>&1
done

# Shows the ninja progress line ([n/total]) every 30 seconds instead of the whole log.
build() {
  local name=$1 dir=$2
  ninja -C "$dir" -j "$jobs" >>"$logfile" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    sleep 30
    local step
    step=$(grep -o '^\[[0-9]*/[0-9]*\]' "$logfile" | tail -1 || true)
    log "$name $step ($(($(date +%s) - start)) s)"
  done
  wait "$pid" || { log "$name failed, see $logfile"; tail -30 "$logfile" >&2; exit 1; }
  ninja -C "$dir" install >>"$logfile" 2>&1
}

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=)

log "configuring qtbase"
# Debian's source leaves out wintab (tablet events) and sqlite; OpenGL stays on its dynamic
# default, which the Windows platform plug-in needs to build.
cmake -S "$work/qt6-base" -B "$work/build-base" "${common[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DBUILD_SHARED_LIBS=ON -DFEATURE_tabletevent=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DFEATURE_printsupport=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF \
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_doubleconversion=OFF >>"$logfile" 2>&1 || { tail -40 "$logfile" >&2; exit 1; }
build qtbase "$work/build-base"

for m in "${modules[@]:1}"; do
  log "configuring $m"
  cmake -S "$work/$m" -B "$work/build-$m" "${common[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" >>"$logfile" 2>&1 \
    || { tail -40 "$logfile" >&2; exit 1; }
  build "$m" "$work/build-$m"
done

rm -rf "$work"
touch "$prefix/.complete"
log "Qt for Windows built in $(($(date +%s) - start)) s"
echo "$prefix"
