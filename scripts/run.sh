#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application. Without a display, says so and
# shares the Documents folder with pelmar_share instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${QT_QPA_PLATFORM:-}" ]; then
  exec build/release/bin/pelmar_transfert_local "$@"
fi

documents="${HOME:-/root}/Documents"
mkdir -p "$documents"
echo "No display found: the window cannot open. Sharing $documents with pelmar_share instead."
exec build/release/bin/pelmar_share "$documents" "$@"
