#!/usr/bin/env bash
# An upload from the window's remote share view beside curl -F: both post the same 1 GiB file
# to the same pelmar_share on loopback, alternated; prints each rate, the ratio pair by pair
# and the window's peak resident memory before and after its upload. Then the connections that
# the view holds to the share after 50 changes, and the listing figures of remote_view_bench
# (Explorer to rows beside curl, UI-thread work in one go, opening a folder, memory).
#
#   bench/remote_upload.sh
#
# Environment:
#   PELMAR_BENCH_BUILD  build folder (default build/bench, shared by every benchmark script)
#   PELMAR_BENCH_WORK   scratch folder for the 1 GiB file (default <build>/remote-upload-data)
#   PAIRS               alternated pairs (default 3)
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD=$BENCH_BUILD
WORK=$(realpath -m "${PELMAR_BENCH_WORK:-$BUILD/remote-upload-data}")
PAIRS=${PAIRS:-3}

bench_build remote-upload-build pelmar_share remote_view_bench

mkdir -p "$WORK/share" "$WORK/local"
FILE="$WORK/local/big.bin"
if [ ! -f "$FILE" ]; then
  head -c 1073741824 /dev/urandom >"$FILE"
fi
WANT=$(sha256sum "$FILE" | cut -d' ' -f1)
# The view offers uploads into a share that holds something.
echo "kept" >"$WORK/share/keep.txt"

"$BUILD/bin/pelmar_share" "$WORK/share" >"$WORK/share.out" 2>"$WORK/share.err" &
SHARE_PID=$!
trap 'kill -TERM $SHARE_PID 2>/dev/null || true; rm -f "$WORK/share/big.bin"' EXIT
PORT=$(share_port "$WORK/share.out") || { echo "pelmar_share did not start; see $WORK/share.err" >&2; exit 1; }

echo "== upload of 1 GiB: the remote view vs curl -F, $PAIRS pairs   (load average $(cut -d' ' -f1-3 /proc/loadavg))"
ratios=()
checked=no
for pair in $(seq "$PAIRS"); do
  curl_rate=$(curl -s -o /dev/null -H 'Expect:' -F "paths=big.bin" -F "files=@$FILE" \
    -w '%{speed_upload}' "http://127.0.0.1:$PORT/api/upload" | awk '{ printf "%.1f", $1 / 1048576 }')
  rm -f "$WORK/share/big.bin"
  app_out=$("$BUILD/bin/remote_view_bench" upload "$PORT" "$FILE" 2>"$WORK/app.err" | tail -1) || {
    echo "remote_view_bench failed: $app_out" >&2
    tail -5 "$WORK/app.err" >&2
    exit 1
  }
  read -r app_rate peak_before peak_after <<<"$app_out"
  if [ "$checked" = no ]; then
    got=$(sha256sum "$WORK/share/big.bin" | cut -d' ' -f1)
    [ "$got" = "$WANT" ] && checked=whole || checked="NOT WHOLE"
  fi
  rm -f "$WORK/share/big.bin"
  ratio=$(awk -v a="$app_rate" -v c="$curl_rate" 'BEGIN { printf "%.2f", a / c }')
  ratios+=("$ratio")
  echo "pair $pair: curl $curl_rate MiB/s, remote view $app_rate MiB/s, ratio $ratio; window's peak memory $((peak_before / 1024)) MiB before, $((peak_after / 1024)) MiB after"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "median ratio (remote view / curl): $median; uploaded file checked by hash: $checked"

echo "== 50 changes from the remote view, each followed by its listing"
read -r listings held_before held_after channel <<<"$("$BUILD/bin/remote_view_bench" actions "$PORT" 2>/dev/null | tail -1)"
echo "listings sent: $listings (the live-update channel's own refreshes folded in); TCP connections to the share: $held_before before, $held_after after (live-update channel open: $channel)"

echo "== listing of 100,000 entries in the remote view   (load average $(cut -d' ' -f1-3 /proc/loadavg))"
"$BUILD/bin/remote_view_bench" listing 2>/dev/null | grep -v '^[0-9]\{4\}-'
