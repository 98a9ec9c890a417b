#!/usr/bin/env bash
# Runs a command where our Windows programs can run under wine:
#   scripts/wine-env.sh COMMAND [ARGUMENTS...]
# The command gets a wine prefix of its own, made fresh for this call and removed afterwards
# (WINEPREFIX), a virtual X display large enough for a 1920 by 1080 window (DISPLAY), and
# quiet wine logs (WINEDEBUG). Making the prefix takes a few seconds and about 700 MB, so one
# call should cover a whole test run. Nested calls reuse the outer set-up.
set -euo pipefail

if [ -n "${PELMAR_WINE_ENV:-}" ]; then
  exec "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/pelmar-wine.XXXXXX")
xvfb_pid=""
cleanup() {
  WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to the descriptor it is given.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 display_number <&"$display_fd"
exec {display_fd}>&-
export DISPLAY=":$display_number"

export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No prompt to install wine's .NET and HTML engines, which our programs do not use.
export WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1
wineserver -w
# 96 dots per inch (100 %), whatever wine's default; tests that need another set it themselves.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
# No window manager runs on the virtual display: wine draws the title bars and borders itself,
# so pictures of a window look as on Windows.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
wineserver -w

export PELMAR_WINE_ENV=1
"$@"
