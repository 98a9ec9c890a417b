#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit and integration tests (debug),
# clang-tidy on the changed code,
# the server tests again under AddressSanitizer + UndefinedBehaviorSanitizer, a short run of
# every fuzz target, the lint of the served page and its tests, and the browser tests of the page.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --tests

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }

step "debug build and tests"
cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs" --timeout 600

step "clang-tidy on the changed code"
scripts/tidy.sh build/debug

step "server tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 ctest --preset asan -L server -j "$jobs" --timeout 900
# The window's tests too: a screen that follows the state must never touch a widget it freed.
ASAN_OPTIONS=detect_leaks=1 ctest --preset asan -L window -j "$jobs" --timeout 900

step "Windows programs, cross-built with MinGW-w64 and run under wine"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
scripts/wine-env.sh ctest --preset windows --timeout 600

if compgen -G "fuzz/*_fuzz.cpp" >/dev/null; then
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
fi

if [ -f tests/page/package.json ]; then
  step "lint of the served page and its tests (prettier, eslint)"
  (cd tests/page && npm ci --no-audit --no-fund --silent && npm run --silent lint)
  step "browser tests of the served page"
  (cd tests/page && PELMAR_SHARE=../../build/debug/bin/pelmar_share node --test --test-concurrency=1 ./*.test.mjs)
fi
