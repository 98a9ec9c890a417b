#!/usr/bin/env bash
# pelmar_share.exe under wine, answered from Linux with curl as a phone or another computer
# would: the listing (accents, characters beyond the Basic Multilingual Plane, links left out),
# a large download checked by hash and one resumed from where it stopped, no change through
# links that lead outside (nor through links inside a deleted folder), an upload that replaces
# a file in one step, the request log, and Ctrl+C ending the program with 0 while links loop
# back into the share.
#
#   pelmar_share_wine_test.sh PATH/TO/pelmar_share.exe
#
# PELMAR_WINE_DOWNLOAD_MIB sets the size of the large download (default 1024).
set -euo pipefail
: "${WINEPREFIX:?run under scripts/wine-env.sh}"
exe=$1
size_mib=${PELMAR_WINE_DOWNLOAD_MIB:-1024}

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  echo "--- standard output" >&2
  cat "$work/out" >&2 || true
  echo "--- standard error" >&2
  cat "$work/err" >&2 || true
  exit 1
}
expect_eq() { [ "$1" = "$2" ] || fail "$3: expected '$2', got '$1'"; }

share="$work/share"
folder="$share/Vidéos/été 😀"
mkdir -p "$folder" "$share/docs"
printf 'clef' >"$folder/photo 𝄞.txt"
printf 'old version' >"$share/docs/a.txt"
printf 'secret' >"$work/secret.txt"
# Links made from Linux: wine shows the folder link as a reparse point, the file link as a
# plain file whose final path lies outside.
ln -s "$work" "$share/escape"
ln -s "$work/secret.txt" "$share/file-link"
# A sparse file with a marker at every MiB, so that a reordered or repeated block shows.
truncate -s "${size_mib}M" "$share/big.bin"
for ((i = 0; i < size_mib; i += 7)); do
  printf 'block %d;' "$i" | dd of="$share/big.bin" bs=1M seek="$i" conv=notrunc status=none
done

wine "$exe" "$(winepath -w "$share")" >"$work/out" 2>"$work/err" &
pid=$!
for _ in $(seq 600); do
  [ -s "$work/out" ] && break
  kill -0 "$pid" 2>/dev/null || fail "pelmar_share.exe ended at start"
  sleep 0.1
done
address=$(head -n 1 "$work/out" | tr -d '\r')
port=${address##*:}
[[ "$port" =~ ^[0-9]+$ ]] || fail "no address line: '$address'"
base="http://127.0.0.1:$port"

# Listing: the names as UTF-8, every level, links left out.
listing=$(curl -sS --max-time 60 "$base/api/files")
for path in 'Vidéos' 'Vidéos/été 😀' 'Vidéos/été 😀/photo 𝄞.txt' 'docs/a.txt' 'big.bin'; do
  grep -qF "\"path\":\"$path\"" <<<"$listing" || fail "listing lacks $path: $listing"
done
grep -qF '"escape"' <<<"$listing" && fail "the folder link is listed: $listing"
content_type=$(curl -sS -o /dev/null -w '%{content_type}' "$base/api/files")
expect_eq "$content_type" "application/json; charset=utf-8" "listing content type"

# Downloads: accented names, nothing through the links, the large file whole.
got=$(curl -sS --get --data-urlencode 'path=Vidéos/été 😀/photo 𝄞.txt' "$base/api/download")
expect_eq "$got" "clef" "accented download"
for path in 'escape/secret.txt' 'file-link' '..\secret.txt' 'C:\windows\win.ini' 'CON' \
  'docs\a.txt::$DATA'; do
  status=$(curl -sS -o /dev/null -w '%{http_code}' --get --data-urlencode "path=$path" \
    "$base/api/download")
  expect_eq "$status" 403 "download of $path"
done
# The change routes through the same links: nothing outside the share is made, renamed or
# deleted, and what the links lead to stays whole.
post() {
  curl -sS -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' --data "$2" \
    "$base/api/$1"
}
printf 'victim' >"$work/victim.txt"
mkdir -p "$work/inner"
expect_eq "$(post mkdir '{"path":"escape/made"}')" 403 "mkdir through the folder link"
expect_eq "$(post mkdir '{"path":"escape/inner/made/deeper"}')" 403 \
  "mkdir of a chain through the folder link"
expect_eq "$(post rename '{"oldPath":"escape/victim.txt","newName":"moved.txt"}')" 403 \
  "rename through the folder link"
expect_eq "$(post rename '{"oldPath":"docs/a.txt","newName":"../escape/stolen.txt"}')" 403 \
  "rename into the folder link"
expect_eq "$(post delete '{"path":"escape/victim.txt"}')" 403 "delete through the folder link"
expect_eq "$(post delete '{"path":"escape/inner"}')" 403 "delete of a folder through the link"
status=$(curl -sS -o /dev/null -w '%{http_code}' -F 'paths=escape/up.txt' -F 'files=@-' \
  "$base/api/upload" <<<"uploaded")
expect_eq "$status" 403 "upload through the folder link"
# Wine opens a link made from Linux as what it leads to, so a link itself cannot be renamed or
# deleted there: it is refused, as what it leads to lies outside.
for body in '{"path":"file-link"}' '{"path":"escape"}'; do
  status=$(post delete "$body")
  [ "$status" = 403 ] || [ "$status" = 200 ] || fail "delete $body: $status"
done
[ "$(cat "$work/victim.txt")" = victim ] || fail "the file outside the share changed"
[ "$(cat "$work/secret.txt")" = secret ] || fail "the file that the link leads to changed"
[ -d "$work/inner" ] || fail "the folder outside the share was deleted"
for made in made inner/made moved.txt stolen.txt up.txt; do
  if [ -e "$work/$made" ]; then fail "$made was made outside the share"; fi
done
[ "$(cat "$share/docs/a.txt")" = "old version" ] || fail "the refused rename moved docs/a.txt"
# Deleting a folder that holds links made from Linux: what they lead to stays whole, whatever
# the reply.
mkdir -p "$share/gone" "$work/outer"
printf 'kept' >"$work/outer/kept.txt"
ln -s "$work/outer" "$share/gone/folder-link"
ln -s "$work/secret.txt" "$share/gone/file-link"
post delete '{"path":"gone"}' >/dev/null
[ "$(cat "$work/outer/kept.txt" 2>/dev/null)" = kept ] ||
  fail "deleting a folder emptied the folder outside that a link in it leads to"
[ "$(cat "$work/secret.txt" 2>/dev/null)" = secret ] ||
  fail "deleting a folder deleted the file outside that a link in it leads to"

expected=$(sha256sum <"$share/big.bin" | cut -d' ' -f1)
started=$(date +%s.%N)
got=$(curl -sS --max-time 600 "$base/api/download?path=big.bin" | sha256sum | cut -d' ' -f1)
ended=$(date +%s.%N)
expect_eq "$got" "$expected" "hash of the ${size_mib} MiB download"
awk -v a="$started" -v b="$ended" -v n="$size_mib" 'BEGIN { printf "download of %d MiB: %.1f s\n", n, b - a }'

# A download cut short off a block boundary, resumed by curl from where it stopped. The kept
# part is a sparse copy, so it costs no disk space.
size=$((size_mib * 1024 * 1024))
kept=$((size - (size_mib < 128 ? size_mib / 2 : 64) * 1024 * 1024 + 12345))
cp --sparse=always "$share/big.bin" "$work/resumed.bin"
truncate -s "$kept" "$work/resumed.bin"
curl -sS --max-time 600 -C - -D "$work/resume-headers" -o "$work/resumed.bin" \
  "$base/api/download?path=big.bin" || fail "resumed download failed"
headers=$(tr -d '\r' <"$work/resume-headers")
grep -q '^HTTP/1.1 206 ' <<<"$headers" || fail "resumed download: $(head -n 1 <<<"$headers")"
grep -qi "^Content-Range: bytes $kept-$((size - 1))/$size\$" <<<"$headers" ||
  fail "resumed download: no Content-Range for $kept onwards in: $headers"
got=$(sha256sum <"$work/resumed.bin" | cut -d' ' -f1)
expect_eq "$got" "$expected" "hash of the resumed download"

# Upload onto an existing file, slowed down: until it ends, readers get the old version whole.
head -c $((3 * 1024 * 1024)) /dev/urandom >"$work/new.bin"
curl -sS --max-time 120 --limit-rate 1M -H 'Expect:' -F 'paths=docs/a.txt' \
  -F "files=@$work/new.bin" "$base/api/upload" >"$work/upload-reply" &
upload=$!
sleep 1
got=$(curl -sS --get --data-urlencode 'path=docs/a.txt' "$base/api/download")
expect_eq "$got" "old version" "the file during its replacement"
wait "$upload" || fail "upload failed"
expect_eq "$(cat "$work/upload-reply")" '{"status":"ok"}' "upload reply"
cmp -s "$work/new.bin" "$share/docs/a.txt" || fail "the uploaded file differs"
leftovers=$(find "$share" -name '*.pelmar-upload-*' | wc -l)
expect_eq "$leftovers" 0 "temporary files left by the upload"
[ "$(cat "$work/secret.txt")" = secret ] || fail "the file outside the share changed"

# Ctrl+C (SIGINT, which wine hands to the console handler) stops the share with 0.
kill -INT "$pid"
for _ in $(seq 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "pelmar_share.exe still runs 30 s after Ctrl+C"
status=0
wait "$pid" || status=$?
pid=""
expect_eq "$status" 0 "exit status after Ctrl+C"

# The request log: one line per request, in the order they were answered.
log=$(tr -d '\r' <"$work/out")
line_re='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}([0-9]{3})? +[0-9]+:[0-9]{2}:[0-9]{2}\.[0-9]{6} '
grep -qE "${line_re}GET     \[200\] /api/files\$" <<<"$log" || fail "no log line for the listing"
grep -qE "${line_re}GET     \[403\] /api/download\?path=CON\$" <<<"$log" ||
  fail "no log line for the refused download"
grep -qE "${line_re}POST    \[200\] /api/upload\$" <<<"$log" || fail "no log line for the upload"
echo "pelmar_share.exe under wine: all checks passed"
