#!/usr/bin/env bash
# Runs a Windows test program under wine with the drive P: mapped to a fresh folder, so that
# a test can share a whole drive: with_test_drive.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
: "${WINEPREFIX:?run under scripts/wine-env.sh}"
folder=$(mktemp -d)
link="$WINEPREFIX/dosdevices/p:"
ln -sfn "$folder" "$link"
trap 'rm -f "$link"; rm -rf "$folder"' EXIT
PELMAR_TEST_DRIVE='P:\' wine "$@"
