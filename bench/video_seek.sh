#!/usr/bin/env bash
# Time to the first frame of a 500 MB video opened in headless Chromium and seeked to its
# middle: pelmar_share (download route, inline) beside nginx serving the same file.
#
#   bench/video_seek.sh
#
# Environment: PELMAR_SHARE (default build/bench/bin/pelmar_share, else build/debug's),
# RUNS (default 5), VIDEO_MB (default 500), PELMAR_BENCH_WORK (scratch folder, removed after).
# Needs ffmpeg, nginx, chromium and playwright-core (npm ci in tests/page).
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$BENCH_ROOT
SHARE_BIN=${PELMAR_SHARE:-$BENCH_BIN/pelmar_share}
[ -x "$SHARE_BIN" ] || SHARE_BIN=$ROOT/build/debug/bin/pelmar_share
RUNS=${RUNS:-5}
VIDEO_MB=${VIDEO_MB:-500}
WORK=$(mktemp -d "${PELMAR_BENCH_WORK:-${TMPDIR:-/tmp}}/pelmar-seek.XXXXXX")
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
SHARE_PID="" NGINX_PID=""

cleanup() {
  [ -n "$SHARE_PID" ] && kill -TERM "$SHARE_PID" 2>/dev/null && wait "$SHARE_PID" 2>/dev/null
  [ -n "$NGINX_PID" ] && kill -QUIT "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# A 20 s 720p H.264 clip with noise (so that it does not compress to nothing), repeated by
# stream copy until the file passes VIDEO_MB; the index goes first so that a seek needs no scan.
mkdir -p "$WORK/films"
ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1280x720:rate=30" -t 20 \
  -vf "noise=alls=30:allf=t" -c:v libx264 -preset ultrafast -b:v 40M -maxrate 40M \
  -bufsize 80M -pix_fmt yuv420p "$WORK/clip.mp4"
clip=$(stat -c %s "$WORK/clip.mp4")
loops=$(((VIDEO_MB * 1000000 + clip - 1) / clip - 1))
ffmpeg -loglevel error -stream_loop "$loops" -i "$WORK/clip.mp4" -c copy -movflags +faststart \
  "$WORK/films/video.mp4"
rm "$WORK/clip.mp4"
echo "video: $(($(stat -c %s "$WORK/films/video.mp4") / 1000000)) MB, $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$WORK/films/video.mp4") s"

"$SHARE_BIN" "$WORK/films" --port 0 >"$WORK/share.out" 2>&1 &
SHARE_PID=$!
for _ in $(seq 100); do grep -q '^http' "$WORK/share.out" 2>/dev/null && break; sleep 0.1; done
SHARE_PORT=$(head -1 "$WORK/share.out" | sed -E 's|.*:([0-9]+)/?\s*$|\1|')

mkdir -p "$WORK/nginx/tmp"
NGINX_PORT=$(free_port)
user=""
[ "$(id -u)" -eq 0 ] && user="user root root;"
cat >"$WORK/nginx/nginx.conf" <<CONF
$user
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  types { video/mp4 mp4; }
  client_body_temp_path $WORK/nginx/tmp/body;
  proxy_temp_path $WORK/nginx/tmp/proxy;
  fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
  uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
  scgi_temp_path $WORK/nginx/tmp/scgi;
  server { listen 127.0.0.1:$NGINX_PORT; root $WORK/films; }
}
CONF
"$NGINX" -p "$WORK/nginx" -e "$WORK/nginx/error.log" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/" && break; sleep 0.1; done

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; pelmar_share: $SHARE_BIN"
node "$ROOT/bench/video_seek.mjs" "$RUNS" \
  "pelmar_share=http://127.0.0.1:$SHARE_PORT/api/download?path=video.mp4&inline=true" \
  "nginx=http://127.0.0.1:$NGINX_PORT/video.mp4"
