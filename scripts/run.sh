#!/usr/bin/env bash
# Installs what is missing, builds, and shares the Documents folder with pelmar_share.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

documents="${HOME:-/root}/Documents"
mkdir -p "$documents"
exec build/release/bin/pelmar_share "$documents" "$@"
