#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tests, stage by stage:
#   debug    unit and integration tests
#   tidy     clang-tidy on the changed code
#   asan     the server's and the window's tests under AddressSanitizer + UndefinedBehaviorSanitizer
#   windows  the Windows programs, cross-built with MinGW-w64 and run under wine
#   fuzz     a short run of every fuzz target
#   page     the lint of the served page and its tests, and the browser tests of the page
# scripts/test.sh [stage...] runs the stages named, in the order above; with none, all of them.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(debug tidy asan windows fuzz page)
wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=("${all_stages[@]}")
for stage in "${wanted[@]}"; do
  case " ${all_stages[*]} " in
    *" $stage "*) ;;
    *) echo "scripts/test.sh: unknown stage \"$stage\" (stages: ${all_stages[*]})" >&2; exit 2 ;;
  esac
done
wants() { case " ${wanted[*]} " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

scripts/install-deps.sh --tests

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

stage_debug() {
  step "debug build and tests"
  cmake --preset debug >/dev/null
  cmake --build --preset debug -j "$jobs"
  ctest --preset debug -j "$jobs" --timeout 600
}

stage_tidy() {
  step "clang-tidy on the changed code"
  # clang-tidy reads the debug build's compile commands.
  cmake --preset debug >/dev/null
  cmake --build --preset debug -j "$jobs"
  scripts/tidy.sh build/debug
}

stage_asan() {
  step "server and window tests under AddressSanitizer + UndefinedBehaviorSanitizer"
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 ctest --preset asan -L server -j "$jobs" --timeout 900
  # The window's tests too: a screen that follows the state must never touch a widget it freed.
  ASAN_OPTIONS=detect_leaks=1 ctest --preset asan -L window -j "$jobs" --timeout 900
}

stage_windows() {
  step "Windows programs, cross-built with MinGW-w64 and run under wine"
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j "$jobs"
  scripts/wine-env.sh ctest --preset windows --timeout 600
}

stage_fuzz() {
  compgen -G "fuzz/*_fuzz.cpp" >/dev/null || return 0
  step "fuzz targets, ${PELMAR_FUZZ_SECONDS:=30} s each"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  for target in build/fuzz/bin/*_fuzz; do
    name=$(basename "$target")
    corpus=$(mktemp -d)
    [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$corpus/"
    echo "-- $name"
    "$target" "$corpus" -max_total_time="$PELMAR_FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 2>&1 | tail -n 3
    rm -rf "$corpus"
  done
}

stage_page() {
  [ -f tests/page/package.json ] || return 0
  # The browser tests run the debug build's pelmar_share.
  [ -x build/debug/bin/pelmar_share ] || {
    cmake --preset debug >/dev/null
    cmake --build --preset debug -j "$jobs" --target pelmar_share
  }
  step "lint of the served page and its tests (prettier, eslint)"
  (cd tests/page && npm ci --no-audit --no-fund --silent && npm run --silent lint)
  step "browser tests of the served page"
  (cd tests/page && PELMAR_SHARE=../../build/debug/bin/pelmar_share node --test --test-concurrency=1 ./*.test.mjs)
}

for stage in "${all_stages[@]}"; do
  if wants "$stage"; then "stage_$stage"; fi
done
