#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy on the product's C++ sources (app, engine,
# host, tools; not the tests) changed since a base commit, and fails on any finding. All of them take too long for every run (about 20 s of
# CPU per file, most of it in the Boost and Qt headers).
#
#   scripts/tidy.sh [BUILD_DIR]       default build/debug (needs its compile_commands.json)
#
# Environment:
#   PELMAR_TIDY_BASE   the commit to compare with (default: the merge base with origin/main
#                      when there is one apart from HEAD, else HEAD~1: the last change landed)
#   PELMAR_TIDY_ALL=1  every source instead
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json" >&2; exit 2; }

if [ "${PELMAR_TIDY_ALL:-0}" = 1 ]; then
  mapfile -t files < <(git ls-files 'app/*.cpp' 'engine/*.cpp' 'host/*.cpp' 'tools/*.cpp')
else
  base=${PELMAR_TIDY_BASE:-}
  if [ -z "$base" ]; then
    base=$(git merge-base HEAD origin/main 2>/dev/null || true)
    [ -n "$base" ] && [ "$base" != "$(git rev-parse HEAD)" ] || base=$(git rev-parse HEAD~1 2>/dev/null || true)
  fi
  [ -n "$base" ] || { echo "clang-tidy: no base commit, nothing to check"; exit 0; }
  mapfile -t files < <(git diff --name-only --diff-filter=d "$base" -- 'app/*' 'engine/*' 'host/*' 'tools/*' | grep -E '\.(cpp|h)$' || true)
fi

# A header is checked through a source that includes it (HeaderFilterRegex): a changed header
# brings in the source of the same name.
sources=()
for f in "${files[@]}"; do
  case "$f" in
  *.cpp) sources+=("$f") ;;
  *.h) [ -f "${f%.h}.cpp" ] && sources+=("${f%.h}.cpp") ;;
  esac
done
# Only what the build compiles (a Windows-only file has no entry in a Linux build).
mapfile -t sources < <(printf '%s\n' "${sources[@]}" | sort -u | while IFS= read -r s; do
  grep -q "\"file\": \"$PWD/$s\"" "$build/compile_commands.json" && echo "$s"; done)
[ ${#sources[@]} -gt 0 ] || { echo "clang-tidy: no changed source"; exit 0; }

echo "clang-tidy on ${#sources[@]} file(s)"
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet
