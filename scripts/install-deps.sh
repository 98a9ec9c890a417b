#!/usr/bin/env bash
# Installs, from Debian's packages, everything the project needs to build, test and benchmark.
# Idempotent: apt-get runs only when a package is missing.
#   scripts/install-deps.sh           build and run the application
#   scripts/install-deps.sh --tests   also what the test suite needs (browser, QR decoder, X server,
#                                     ffmpeg to make test videos)
#   scripts/install-deps.sh --bench   also what the benchmarks compare against (nginx, wrk) and
#                                     the profilers of upload-profile (perf, strace)
#   scripts/install-deps.sh --windows also what scripts/package-windows.sh needs: Debian's Qt
#                                     host tools and French Qt texts, the source unpacker, the
#                                     cross compiler, NSIS, osslsigncode, and wine with an X
#                                     server, xdotool, ImageMagick and the QR decoder for the check
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  qt6-base-dev qt6-websockets-dev qt6-svg-dev qt6-qpa-plugins libgl-dev qt6-translations-l10n
  qt6-image-formats-plugins
  libqrcodegencpp-dev libssl-dev openssl fonts-dejavu-core media-types ccache libdeflate-dev
  libturbojpeg0-dev libexif-dev libpng-dev libwebp-dev libgif-dev libheif-dev
)
for arg in "$@"; do
  case "$arg" in
  --tests) packages+=(googletest libgtest-dev libgmock-dev libclang-rt-14-dev chromium ffmpeg zbar-tools xvfb xauth nodejs npm python3 curl wget aria2 python3-websockets unzip libheif-examples)
    # the Windows programs, cross-built and run under wine
    # and the signature check's sample programs, signed with a test certificate
    packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev wine wine64 osslsigncode) ;;
  --bench) packages+=(libbenchmark-dev nginx wrk curl time python3 linux-perf strace) ;;
  --windows) packages+=(qt6-base-dev-tools qt6-translations-l10n dpkg-dev xz-utils
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis osslsigncode openssl
    wine wine64 xvfb xauth xdotool imagemagick zbar-tools curl python3) ;;
  *) echo "usage: $0 [--tests] [--bench] [--windows]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  # node and npm may come with the machine rather than from Debian
  case "$p" in
  nodejs) command -v node >/dev/null && continue ;;
  npm) command -v npm >/dev/null && continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq -o DPkg::Lock::Timeout=600
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "${missing[@]}"
