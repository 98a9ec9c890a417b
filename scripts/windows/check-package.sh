#!/usr/bin/env bash
# Checks a Windows installer as a person would use it, under wine in a fresh prefix on a
# virtual display:
#   scripts/windows/check-package.sh INSTALLER
# 1. the installer runs silently, and the Start-menu entry points at the installed program;
# 2. the program, started through that entry, shows its window "Beta PelmarTransfert - local"
#    with the welcome screen;
# 3. a click on "passer cette étape" opens the share screen, whose QR code decodes to the
#    share's address; that address answers a listing to curl, and a file uploaded with curl
#    lands in the Documents folder of the wine user; the window's remote view explores that
#    share, and a file uploaded with curl then shows there without a click (its live updates);
# 4. the window closes with exit code 0; installing again over the installed program keeps the
#    settings; the uninstaller removes the program and the entry, and leaves the settings.
# Network traffic stays on loopback: curl is sent to 127.0.0.1 for the address the code gives.
# The pictures are saved in PELMAR_CHECK_SHOTS (default dist/check): welcome.png, share.png,
# remote.png and remote-live.png.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [ "${1:-}" != --inside ]; then
  installer=$(realpath "${1:?usage: $0 INSTALLER}")
  [ -f "$installer" ] || { echo "no installer at $installer" >&2; exit 1; }
  shots=$(realpath -m "${PELMAR_CHECK_SHOTS:-$root/dist/check}")
  mkdir -p "$shots"
  # A home of its own: wine links the user's Documents to it, and the check shares that folder.
  home=$(mktemp -d "${TMPDIR:-/tmp}/pelmar-check-home.XXXXXX")
  trap 'rm -rf "$home"' EXIT
  mkdir -p "$home/Documents"
  HOME="$home" XDG_CONFIG_HOME="$home/.config" PELMAR_WINE_ENV="" \
    "$root/scripts/wine-env.sh" "$0" --inside "$installer" "$shots"
  exit
fi

installer=$2
shots=$3
title="Beta PelmarTransfert - local"
failed=0
pass() { echo "ok   $*"; }
fail() {
  echo "FAIL $*"
  failed=1
}
# Waits up to $1 seconds for the command that follows to succeed.
within() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 1
  done
}
windows_path() { winepath -u "$1" 2>/dev/null; }
profile=$(wine cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')
user_dir=$(windows_path "$profile")
documents="$user_dir/Documents"
programs="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
shortcut="$programs/PelmarTransfert local.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\PelmarTransfertLocal'

# ---- 1. the silent install
wine "$installer" /S
wineserver -w
install_dir=$(wine reg query "$uninstall_key" /v InstallLocation 2>/dev/null |
  sed -n 's/.*REG_SZ *//p' | tr -d '\r')
[ -n "$install_dir" ] && pass "installed in $install_dir" || fail "no InstallLocation in $uninstall_key"
program="$(windows_path "$install_dir")/pelmar_transfert_local.exe"
# The entry's target, as Windows paths are kept in the link: the one that names the program.
target=$(strings -n 8 "$shortcut" 2>/dev/null | grep -i '^[A-Z]:\\.*\\pelmar_transfert_local\.exe$' |
  head -1 || true)
if [ -f "$program" ] && [ -n "$target" ] && [ "$(windows_path "$target")" -ef "$program" ]; then
  pass "the Start-menu entry points at $target"
else
  fail "Start-menu entry ($shortcut) and program ($program) do not match"
fi

# ---- 2. the program starts as its entry says
# As the entry starts it: its target, in the program's folder (NSIS's working folder); wine
# then gives the program's own exit code.
(cd "$(dirname "$program")" && exec wine "$program") >"$shots/program-output.txt" 2>&1 &
program_pid=$!
find_window() { window=$(xdotool search --name "^$title\$" 2>/dev/null | head -1) && [ -n "$window" ]; }
shoot() { import -window root "$1"; }
if within 60 find_window; then
  pass "the window \"$title\" appears"
else
  fail "no window \"$title\""
  shoot "$shots/no-window.png"
  exit 1
fi
eval "$(xdotool getwindowgeometry --shell "$window")"
crop="${WIDTH}x${HEIGHT}+${X}+${Y}"
# The start-up (the address, the update check: up to 5 s without network) shows a loading
# screen first: the welcome screen is there once the link shows in the window's corner.
link_box() {
  shoot "$shots/screen.png"
  convert "$shots/screen.png" -crop "$crop" +repage "$shots/welcome.png"
  # The corner is taken inside the window's frame, whose dark lines would widen the box.
  box=$(convert "$shots/welcome.png" -gravity SouthEast -crop 360x90+10+10 +repage -fuzz 12% \
    -trim -format '%w %h %X %Y' info: 2>/dev/null)
  read -r link_w link_h link_x link_y <<<"$box"
  [ "$link_w" -gt 40 ] && [ "$link_h" -gt 5 ]
}
if within 60 link_box; then
  pass "welcome screen saved as $shots/welcome.png"
else
  fail "no welcome screen ($shots/welcome.png)"
fi

# ---- 3. "passer cette étape", then the share screen
# The link's text, found in the picture, is clicked in its middle.
click_x=$((X + WIDTH - 370 + ${link_x#+} + link_w / 2))
click_y=$((Y + HEIGHT - 100 + ${link_y#+} + link_h / 2))
echo "     clicking the link's text at ($click_x, $click_y), its box ${link_w}x$link_h"
# The pointer comes first, as a hand would: wine takes the click where it last saw it.
xdotool mousemove "$click_x" "$click_y"
sleep 1
xdotool click 1
decode() {
  shoot "$shots/screen.png"
  convert "$shots/screen.png" -crop "$crop" +repage "$shots/share.png"
  address=$(zbarimg -q --raw "$shots/share.png" 2>/dev/null | head -1) && [ -n "$address" ]
}
if within 30 decode; then
  pass "the share screen's QR code reads $address (saved as $shots/share.png)"
else
  fail "no QR code on the share screen ($shots/share.png)"
  address=""
fi
if [[ "$address" =~ ^http://([0-9.]+):([0-9]+)/?$ ]]; then
  host=${BASH_REMATCH[1]}
  port=${BASH_REMATCH[2]}
  # The request names the address of the code and goes to the same port on loopback.
  route=(--connect-to "$host:$port:127.0.0.1:$port")
  listing=$(curl -sS --max-time 10 "${route[@]}" "http://$host:$port/api/files" || true)
  if [[ "$listing" == \[* ]]; then
    pass "the address answers a listing: ${listing:0:80}"
  else
    fail "no listing from $address: ${listing:0:200}"
  fi
  sample="$shots/uploaded-by-curl.txt"
  echo "Envoyé depuis Linux par curl, $(date -u)" >"$sample"
  # A name outside ASCII: UTF-8 on the network, UTF-16 for Windows, UTF-8 again on this disk.
  name="relevé d'été.txt"
  reply=$(curl -sS --max-time 20 "${route[@]}" -F "paths=$name" \
    -F "files=@$sample;filename=\"$name\"" "http://$host:$port/api/upload" || true)
  if within 10 cmp -s "$sample" "$documents/$name"; then
    pass "a file uploaded with curl is in the user's Documents as \"$name\" ($reply)"
  else
    fail "the upload is not in $documents ($reply)"
  fi
  listing=$(curl -sS --max-time 10 "${route[@]}" "http://$host:$port/api/files" || true)
  [[ "$listing" == *"\"name\":\"$name\""* ]] && pass "the listing names it" ||
    fail "the listing does not name \"$name\": ${listing:0:200}"

  # ---- 3b. the window explores its own share, and a change shows there by itself
  # The client area starts where the logo's green square does (24 pixels below its top); the
  # menu entry "Voir un partage" and the address box sit at fixed places in it.
  # Down the logo's middle column, the first green pixel below the caption.
  top=$(convert "$shots/share.png" -crop 1x120+42+0 +repage -depth 8 txt:- |
    sed -n 's/^0,\([0-9]*\): *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4/p' |
    awk '$1 > 25 && $3 > $2 + 40 && $3 > $4 + 20 {print $1; exit}')
  client_y=$((Y + ${top:-24} - 24))
  xdotool mousemove $((X + 117)) $((client_y + 273))
  sleep 1
  xdotool click 1
  sleep 2
  xdotool mousemove $((X + 600)) $((client_y + 118))
  sleep 1
  xdotool click 1
  xdotool type --delay 50 "127.0.0.1:$port"
  xdotool key Return
  list_area() {
    shoot "$shots/screen.png"
    convert "$shots/screen.png" -crop "$crop" +repage "$shots/remote.png"
    convert "$shots/remote.png" -crop 900x300+300+190 +repage "$1"
  }
  # The listing is there once the list no longer shows the empty view's sentence.
  list_area "$shots/remote-empty.png"
  listed() {
    sleep 1
    list_area "$shots/remote-list.png"
    [ "$(compare -metric AE "$shots/remote-empty.png" "$shots/remote-list.png" null: 2>&1)" != 0 ]
  }
  if within 20 listed; then
    pass "the window lists its own share in its remote view ($shots/remote.png)"
    sleep 3 # the live-update channel opens after the listing
    list_area "$shots/remote-before.png"
    echo "un autre" >"$shots/later.txt"
    curl -sS --max-time 20 "${route[@]}" -F "paths=nouveau.txt" \
      -F "files=@$shots/later.txt;filename=nouveau.txt" "http://$host:$port/api/upload" >/dev/null || true
    changed() {
      sleep 1
      list_area "$shots/remote-after.png"
      [ "$(compare -metric AE "$shots/remote-before.png" "$shots/remote-after.png" null: 2>&1)" != 0 ]
    }
    if within 15 changed; then
      cp "$shots/remote.png" "$shots/remote-live.png"
      pass "a file uploaded elsewhere shows in the remote view with no click ($shots/remote-live.png)"
    else
      fail "the remote view did not follow the upload ($shots/remote.png)"
    fi
  else
    fail "the remote view lists nothing ($shots/remote.png)"
  fi
else
  [ -n "$address" ] && fail "the code does not read as a share address: $address"
fi

# ---- 4. closing, upgrading, uninstalling
# The close button, the last of the caption's (wine draws the frame: no window manager runs).
xdotool mousemove $((X + WIDTH - 14)) $((Y + 12))
sleep 1
xdotool click 1
if within 20 bash -c "! kill -0 $program_pid 2>/dev/null"; then
  code=0
  wait "$program_pid" || code=$?
  [ "$code" = 0 ] && pass "the window closes, exit code 0" || fail "exit code $code on closing"
else
  fail "the program is still running 20 s after its window was closed"
  kill "$program_pid" 2>/dev/null || true
fi
wineserver -w

settings=$(find "$user_dir/AppData" -path '*PelmarTransfert*' -type f -name '*.ini' | head -1)
if [ -n "$settings" ] && grep -q has_opened_before "$settings"; then
  pass "the settings are kept in $(basename "$(dirname "$settings")")/$(basename "$settings")"
else
  fail "no settings file under $user_dir/AppData"
fi
cp "$settings" "$shots/settings-before-upgrade.ini" 2>/dev/null || true

wine "$installer" /S
wineserver -w
if [ -f "$program" ] && [ -f "$settings" ] && cmp -s "$settings" "$shots/settings-before-upgrade.ini"; then
  pass "installing over the installed program keeps it and the settings"
else
  fail "the second install lost the program or the settings"
fi

wine "$(windows_path "$install_dir")/uninstall.exe" /S
# The uninstaller runs from a copy of itself in the temporary folder: wait for every process,
# and for the registration to go, which a loaded machine may see a moment later.
wineserver -w
within 30 bash -c "! wine reg query '$uninstall_key' >/dev/null 2>&1" || true
left=$(find "$(windows_path "$install_dir")" 2>/dev/null | head -5 || true)
[ -z "$left" ] && pass "the uninstaller removes the program" || fail "left after uninstalling: $left"
[ ! -e "$shortcut" ] && pass "and its Start-menu entry" || fail "the Start-menu entry is left"
if ! wine reg query "$uninstall_key" >/dev/null 2>&1; then
  pass "and its registration"
else
  fail "the registration is left: $(wine reg query "$uninstall_key" 2>&1 | tr -d '\r' | head -3)"
fi
[ -f "$settings" ] && pass "the settings stay after uninstalling" || fail "the settings went with the program"
[ -f "$documents/relevé d'été.txt" ] && pass "the shared files stay" || fail "the shared files went"

if [ "$failed" = 0 ]; then
  echo "the installer works"
else
  echo "the installer check failed"
fi
exit "$failed"
