#!/usr/bin/env bash
# The update screen's installer download beside curl: both fetch the same 1 GiB file from the
# same pelmar_share on loopback, alternated; prints each rate, the ratio pair by pair, and the
# downloading process's peak resident memory before and after.
#
#   bench/installer_download.sh
#
# Environment:
#   PELMAR_BENCH_BUILD  build folder (default build/bench, shared by every benchmark script)
#   PELMAR_BENCH_WORK   scratch folder for the 1 GiB file (default <build>/installer-data)
#   PAIRS               alternated pairs (default 3)
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
BUILD=$BENCH_BUILD
WORK=$(realpath -m "${PELMAR_BENCH_WORK:-$BUILD/installer-data}")
PAIRS=${PAIRS:-3}

bench_build installer-bench-build pelmar_share pelmar_bench_installer_download

mkdir -p "$WORK/share" "$WORK/tmp"
if [ ! -f "$WORK/share/setup.exe" ]; then
  head -c 1073741824 /dev/urandom >"$WORK/share/setup.exe"
fi

"$BUILD/bin/pelmar_share" "$WORK/share" >"$WORK/share.out" 2>"$WORK/share.err" &
SHARE_PID=$!
trap 'kill -TERM $SHARE_PID 2>/dev/null || true; rm -f "$WORK/tmp/"*' EXIT
PORT=$(share_port "$WORK/share.out") || { echo "pelmar_share did not start; see $WORK/share.err" >&2; exit 1; }
URL="http://127.0.0.1:$PORT/api/download?path=setup.exe"

echo "== installer download, 1 GiB, $PAIRS pairs   (load average $(cut -d' ' -f1-3 /proc/loadavg))"
ratios=()
for pair in $(seq "$PAIRS"); do
  curl_rate=$(curl -s -o "$WORK/tmp/curl.exe" -w '%{speed_download}' "$URL" |
    awk '{ printf "%.1f", $1 / 1048576 }')
  rm -f "$WORK/tmp/curl.exe"
  read -r bytes seconds rate before after reports < <(
    "$BUILD/bin/pelmar_bench_installer_download" "$URL" "$WORK/tmp")
  rm -f "$WORK/tmp/download"
  [ "$bytes" = 1073741824 ] || { echo "pair $pair: got $bytes bytes" >&2; exit 1; }
  ratio=$(awk -v a="$rate" -v b="$curl_rate" 'BEGIN { printf "%.2f", a / b }')
  ratios+=("$ratio")
  echo "pair $pair: download $rate MiB/s (${seconds} s, $reports progress reports)," \
    "curl $curl_rate MiB/s, ratio $ratio; peak RSS ${before} KiB before, ${after} KiB after"
done
printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { printf "median ratio %.2f\n", v[int((NR + 1) / 2)] }'
