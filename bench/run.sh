#!/usr/bin/env bash
# Whole-process benchmarks of pelmar_share on loopback, each figure beside a reference
# measured in the same run (nginx with sendfile, a discard sink, dd, find | sort).
#
#   bench/run.sh                 every benchmark
#   bench/run.sh NAME...         only those (see --list)
#   bench/run.sh --list
#
# Environment:
#   PELMAR_BENCH_BUILD  build folder (default build/bench, shared by every benchmark script;
#                       configured and built here when needed)
#   PELMAR_SHARE        the pelmar_share program to measure (default: the one built here)
#   PELMAR_BENCH_WORK   scratch folder for test data, on the disk being measured
#                       (default <build>/bench-data; removed afterwards unless KEEP=1)
#   PAIRS               A/B pairs for the alternated comparisons (default 3)
#   WRK_SECONDS         length of each wrk run (default 5)
#   WRK_THREADS         wrk's threads (default 2); on a machine with many cores, two threads of
#                       wrk are the limit, and more show what the servers themselves can do
#   UPLOAD_MAX_SECONDS  cut one upload short after this long (default 90), so that a slow
#                       server cannot stretch the run; the rate is then taken over what was sent
#   PAGE_RUNS           fresh pages timed by the page benchmark (default 5)
#   THUMB_RUNS          fresh pages timed by the thumbnails benchmark, each way (default 3)
#   PROFILE_LISTINGS    listings sampled by listing-profile (default 5)
#   GZIP_LISTINGS       listings per encoding and pair in listing-gzip (default 5)
#   MEMORY_GUARD_MIB    json-body and listing-hold kill the server past this resident memory
#                       (default 3072), so that a build that grows without bound cannot take
#                       the machine down; json-body also caps its address space there
#   KEEP=1              keep the generated data for the next run
#
# Installs nothing: scripts/install-deps.sh --bench brings nginx, wrk and curl.
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
ROOT=$BENCH_ROOT BUILD=$BENCH_BUILD BIN=$BENCH_BIN
SHARE_BIN=${PELMAR_SHARE:-$BIN/pelmar_share}
WORK=$(realpath -m "${PELMAR_BENCH_WORK:-$BUILD/bench-data}")
PAIRS=${PAIRS:-3}
WRK_SECONDS=${WRK_SECONDS:-5}
WRK_THREADS=${WRK_THREADS:-2}
KEEP=${KEEP:-0}
PAGE_RUNS=${PAGE_RUNS:-5}
THUMB_RUNS=${THUMB_RUNS:-3}
PROFILE_LISTINGS=${PROFILE_LISTINGS:-5}
UPLOAD_MAX_SECONDS=${UPLOAD_MAX_SECONDS:-90}
GZIP_LISTINGS=${GZIP_LISTINGS:-5}
MEMORY_GUARD_MIB=${MEMORY_GUARD_MIB:-3072}
HZ=$(getconf CLK_TCK)
GIB=1073741824

ALL=(download wrk download-memory listing listing-profile page listing-burst ws idle upload
  upload-memory upload-concurrent upload-profile download-profile limits json-body listing-hold
  listing-gzip refresh-storm thumbnails archive wine)

usage() {
  echo "usage: $0 [--list] [NAME...]   names: ${ALL[*]}" >&2
  exit 2
}

selected=()
for arg in "$@"; do
  case "$arg" in
  --list) printf '%s\n' "${ALL[@]}"; exit 0 ;;
  -h | --help) usage ;;
  *)
    [[ " ${ALL[*]} " == *" $arg "* ]] || { echo "unknown benchmark: $arg" >&2; usage; }
    selected+=("$arg")
    ;;
  esac
done
[ ${#selected[@]} -eq 0 ] && selected=("${ALL[@]}")

# The Windows build runs under wine, in a wine prefix made for this run.
if [[ " ${selected[*]} " == *" wine "* ]] && [ -z "${PELMAR_WINE_ENV:-}" ]; then
  exec "$(dirname "${BASH_SOURCE[0]}")/../scripts/wine-env.sh" "${BASH_SOURCE[0]}" "$@"
fi

missing=()
for tool in nginx wrk curl dd find sort awk sha256sum gzip prlimit /usr/bin/python3; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "missing: ${missing[*]} (run scripts/install-deps.sh --bench)" >&2
  exit 1
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

# ------------------------------------------------------------------------------ build

targets=(pelmar_bench_client pelmar_bench_sink)
[ -n "${PELMAR_SHARE:-}" ] || targets+=(pelmar_share)
bench_build bench-build "${targets[@]}"

# ------------------------------------------------------------------------------ output

STAMP=$(date -u +%Y%m%dT%H%M%SZ)
RESULTS=$ROOT/bench/results
RUN=$RESULTS/$STAMP
mkdir -p "$RUN"
REPORT=$RESULTS/$STAMP.txt

say() { echo "$*" | tee -a "$REPORT"; }
# A figure: name, value, unit, then free text (the reference, the aim).
figure() {
  local name=$1 value=$2 unit=$3
  shift 3
  printf '%-34s %12s %-8s %s\n' "$name" "$value" "$unit" "$*" | tee -a "$REPORT"
}
header() {
  say ""
  say "== $1   (load average $(cut -d' ' -f1-3 /proc/loadavg))"
}

# ------------------------------------------------------------------------------ helpers

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }" 2>/dev/null || echo nan; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan";
  else if (NR % 2) printf "%.6g\n", v[(NR + 1) / 2]; else printf "%.6g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# CPU ticks of a process and of all its children (nginx's workers): user + system, or only
# "user" or "system" when asked.
cpu_ticks() {
  local pid=$1 part=${2:-both} total=0 t child
  [ -r "/proc/$pid/stat" ] || { echo 0; return; }
  # Fields after the command name: state is 1, utime 12, stime 13.
  t=$(sed 's/^.*) //' "/proc/$pid/stat" | awk -v part="$part" '{
    print part == "user" ? $12 : part == "system" ? $13 : $12 + $13 }')
  total=$((total + t))
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    total=$((total + $(cpu_ticks "$child" "$part")))
  done
  echo "$total"
}

# Peak resident memory of a process so far, in KiB.
vm_hwm() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

SHARE_PID="" SHARE_PORT="" NGINX_PID="" NGINX_PORT="" SINK_PID="" SINK_PORT=""
share_count=0
SHARE_WRAP=() # a command that starts the server in its place, such as prlimit

start_share() { # root [pelmar_share options...]
  share_count=$((share_count + 1))
  local out=$RUN/share-$share_count.out
  if [[ "$SHARE_BIN" == *.exe ]]; then
    local root=$1
    shift
    wine "$SHARE_BIN" "$(winepath -w "$root")" "$@" >"$out" 2>"$RUN/share-$share_count.err" &
  else
    "${SHARE_WRAP[@]}" "$SHARE_BIN" "$@" >"$out" 2>"$RUN/share-$share_count.err" &
  fi
  SHARE_PID=$!
  if ! SHARE_PORT=$(share_port "$out"); then
    say "pelmar_share did not print its address; see $RUN/share-$share_count.err"
    exit 1
  fi
}

stop_share() {
  [ -n "$SHARE_PID" ] || return 0
  # wine ends a program on SIGTERM at once; SIGINT reaches it as Ctrl+C.
  local signal=TERM
  [[ "$SHARE_BIN" == *.exe ]] && signal=INT
  kill -"$signal" "$SHARE_PID" 2>/dev/null || true
  local rc=0
  wait "$SHARE_PID" || rc=$?
  [ $rc -eq 0 ] || say "note: pelmar_share exited with $rc after SIG$signal"
  SHARE_PID=""
}

# Kills the server with SIGKILL once its resident memory passes MiB, and leaves the figure it
# saw in the mark file: a build that grows without bound must not take the machine down.
memory_guard() { # pid, MiB, mark file
  local pid=$1 limit=$(($2 * 1024)) mark=$3 rss
  rm -f "$mark"
  while kill -0 "$pid" 2>/dev/null; do
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    if [ "${rss:-0}" -gt "$limit" ]; then
      echo "$rss" >"$mark"
      kill -KILL "$pid" 2>/dev/null || true
      return 0
    fi
    sleep 0.05
  done
}

# When the server has died under a benchmark: says how, reaps it, and returns 0.
share_died() { # mark file of memory_guard
  kill -0 "$SHARE_PID" 2>/dev/null && return 1
  local rc=0
  wait "$SHARE_PID" || rc=$?
  SHARE_PID=""
  if [ -s "$1" ]; then
    say "  pelmar_share KILLED by the memory guard at $(calc "$(cat "$1") / 1024" 0) MiB resident (MEMORY_GUARD_MIB=$MEMORY_GUARD_MIB)"
  else
    say "  pelmar_share DIED on its own, exit status $rc$([ $rc -gt 128 ] && echo " (signal $((rc - 128)))"); see $RUN/share-$share_count.err"
  fi
  return 0
}

start_nginx() { # root
  local prefix=$WORK/nginx
  mkdir -p "$prefix/tmp"
  NGINX_PORT=$(free_port)
  local user=""
  [ "$(id -u)" -eq 0 ] && user="user root root;"
  cat >"$prefix/nginx.conf" <<EOF
$user
daemon off;
master_process on;
worker_processes auto;
pid $prefix/nginx.pid;
error_log $prefix/error.log warn;
events { worker_connections 4096; }
http {
  access_log $prefix/access.log;
  sendfile on;
  tcp_nopush on;
  default_type application/octet-stream;
  client_body_temp_path $prefix/tmp/body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $1;
  }
}
EOF
  "$NGINX" -p "$prefix" -e "$prefix/error.log" -c "$prefix/nginx.conf" &
  NGINX_PID=$!
  local deadline=$((SECONDS + 15))
  until curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/"; do
    [ $SECONDS -lt $deadline ] || { say "nginx did not start; see $prefix/error.log"; exit 1; }
    sleep 0.05
  done
}

stop_nginx() {
  [ -n "$NGINX_PID" ] || return 0
  kill -QUIT "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=""
}

start_sink() {
  "$BIN/pelmar_bench_sink" >"$RUN/sink.out" 2>&1 &
  SINK_PID=$!
  wait_for_line "$RUN/sink.out" '^http://' 15 || { say "sink did not start"; exit 1; }
  SINK_PORT=$(head -1 "$RUN/sink.out" | sed -E 's|.*:([0-9]+)$|\1|')
}

stop_sink() {
  [ -n "$SINK_PID" ] || return 0
  kill -TERM "$SINK_PID" 2>/dev/null || true
  wait "$SINK_PID" 2>/dev/null || true
  SINK_PID=""
}

cleanup() {
  stop_share
  stop_nginx
  stop_sink
  jobs -p | xargs -r kill 2>/dev/null || true
  if [ "$KEEP" != 1 ]; then rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'echo "run.sh: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
trap 'exit 130' INT TERM

# curl GET to /dev/null: "seconds bytes status".
fetch() { curl -s -o /dev/null -w '%{time_total} %{size_download} %{http_code}\n' "$1" || true; }

# ------------------------------------------------------------------------------ data

FILES=$WORK/files  # served by both servers
mkdir -p "$FILES"

make_random() { # path, MiB
  [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq $(($2 * 1048576)) ] && return 0
  head -c "$(($2 * 1048576))" /dev/urandom >"$1"
}
make_sparse() { # path, GiB
  [ -f "$1" ] && [ "$(stat -c %s "$1")" -eq $(($2 * GIB)) ] && return 0
  truncate -s "$2G" "$1"
}

# A tree at BASE/tree: ten group folders holding the folders, each folder holding the files,
# with a spread of extensions so the media lookup works too.
make_tree() { # base, folders, files per folder
  local base=$1 marker=$1/complete-$2-$3
  [ -f "$marker" ] && return 0
  rm -rf "$base"
  mkdir -p "$base/tree"
  /usr/bin/python3 - "$base/tree" "$2" "$3" <<'EOF'
import os, sys
root, folders, per = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
exts = ["txt", "jpg", "pdf", "mp4", "json", "bin", "png", "docx", "", "tar.gz"]
for d in range(folders):
    folder = os.path.join(root, f"group-{d % 10:02d}", f"folder-{d:04d}")
    os.makedirs(folder, exist_ok=True)
    for f in range(per):
        ext = exts[f % len(exts)]
        name = f"file-{f:03d}" + ("." + ext if ext else "")
        with open(os.path.join(folder, name), "wb") as out:
            out.write(b"x" * (f % 7))
EOF
  touch "$marker"
}

# ------------------------------------------------------------------------------ benchmarks

bench_download() {
  header "download of 1 GiB: pelmar_share vs nginx (sendfile), $PAIRS alternated pairs"
  make_random "$FILES/big-1g.bin" 1024
  chmod -R a+rX "$FILES"
  start_share "$FILES"
  start_nginx "$FILES"
  fetch "http://127.0.0.1:$SHARE_PORT/api/download?path=big-1g.bin" >/dev/null # warm the cache
  local ratios=() pel=() ngx=() pcpu=() ncpu=() i
  for ((i = 1; i <= PAIRS; i++)); do
    local c0 c1 r
    c0=$(cpu_ticks "$SHARE_PID")
    read -r t bytes code < <(fetch "http://127.0.0.1:$SHARE_PORT/api/download?path=big-1g.bin")
    c1=$(cpu_ticks "$SHARE_PID")
    [ "$code" = 200 ] && [ "$bytes" -eq $GIB ] || say "pelmar_share run $i: status $code, $bytes bytes"
    local a b
    a=$(calc "$bytes / $t / 1048576" 1)
    pel+=("$a")
    pcpu+=("$(calc "($c1 - $c0) / $HZ / ($bytes / $GIB)" 3)")

    c0=$(cpu_ticks "$NGINX_PID")
    read -r t bytes code < <(fetch "http://127.0.0.1:$NGINX_PORT/big-1g.bin")
    c1=$(cpu_ticks "$NGINX_PID")
    [ "$code" = 200 ] && [ "$bytes" -eq $GIB ] || say "nginx run $i: status $code, $bytes bytes"
    b=$(calc "$bytes / $t / 1048576" 1)
    ngx+=("$b")
    ncpu+=("$(calc "($c1 - $c0) / $HZ / ($bytes / $GIB)" 3)")
    r=$(calc "$a / $b" 3)
    ratios+=("$r")
    say "  pair $i: pelmar_share $a MiB/s (${pcpu[-1]} CPU s/GiB), nginx $b MiB/s (${ncpu[-1]} CPU s/GiB), ratio $r"
  done
  figure download.throughput "$(printf '%s\n' "${pel[@]}" | median)" MiB/s \
    "nginx $(printf '%s\n' "${ngx[@]}" | median) MiB/s"
  figure download.ratio_vs_nginx "$(printf '%s\n' "${ratios[@]}" | median)" x \
    "median of pairs; aim >= 0.7"
  figure download.server_cpu "$(printf '%s\n' "${pcpu[@]}" | median)" s/GiB \
    "nginx $(printf '%s\n' "${ncpu[@]}" | median) s/GiB; aim <= 0.5"
  stop_share
  stop_nginx
}

# wrk's latency figure in milliseconds.
to_ms() {
  awk -v v="$1" 'BEGIN { n = v + 0; u = v; sub(/^[0-9.]+/, "", u);
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000;
    printf "%.2f", n }'
}

run_wrk() { # url, label -> "req/s p99ms errors non2xx requests"
  local out=$RUN/wrk-$2.txt
  wrk -t"$WRK_THREADS" -c64 -d"${WRK_SECONDS}s" --timeout 30s --latency "$1" >"$out" 2>&1
  local rps p99 errors non2xx requests
  rps=$(awk '/^Requests\/sec:/ { print $2 }' "$out")
  p99=$(awk '$1 == "99%" { print $2 }' "$out")
  errors=$(awk '/Socket errors:/ { gsub(/,/, ""); print $4 + $6 + $8 + $10 }' "$out")
  non2xx=$(awk '/Non-2xx/ { print $NF }' "$out")
  requests=$(awk '/requests in/ { print $1 }' "$out")
  echo "${rps:-0} $(to_ms "${p99:-0}") ${errors:-0} ${non2xx:-0} ${requests:-0}"
}

# One wrk run with the server's CPU per request in milliseconds, its own code (user) and the
# system's work for it (system) apart.
run_wrk_cpu() { # url, label, pid -> "req/s p99ms errors non2xx user_ms system_ms"
  local u0 s0 u1 s1 rps p99 errors non2xx requests
  u0=$(cpu_ticks "$3" user) s0=$(cpu_ticks "$3" system)
  read -r rps p99 errors non2xx requests < <(run_wrk "$1" "$2")
  u1=$(cpu_ticks "$3" user) s1=$(cpu_ticks "$3" system)
  if [ "$requests" -gt 0 ]; then
    echo "$rps $p99 $errors $non2xx $(calc "($u1 - $u0) * 1000 / $HZ / $requests" 3)" \
      "$(calc "($s1 - $s0) * 1000 / $HZ / $requests" 3)"
  else
    echo "$rps $p99 $errors $non2xx nan nan"
  fi
}

bench_wrk() {
  header "64 concurrent downloads of a 4 MiB file (wrk, $WRK_THREADS threads, ${WRK_SECONDS}s each), $PAIRS alternated pairs"
  make_random "$FILES/f-4m.bin" 4
  chmod -R a+rX "$FILES"
  start_share "$FILES"
  start_nginx "$FILES"
  # wrk takes most of the CPU here, so a server's CPU per request, split into its own code
  # (user) and the system's work for it (system), shows where requests per second are lost.
  local prps=() pp99=() nrps=() np99=() ratios=() puser=() psys=() nuser=() nsys=() i
  for ((i = 1; i <= PAIRS; i++)); do
    local rps p99 err non user sys
    read -r rps p99 err non user sys < <(run_wrk_cpu \
      "http://127.0.0.1:$SHARE_PORT/api/download?path=f-4m.bin" "pelmar-$i" "$SHARE_PID")
    prps+=("$rps") pp99+=("$p99") puser+=("$user") psys+=("$sys")
    say "  pair $i: pelmar_share $rps req/s, p99 $p99 ms, CPU per request ${user} ms user + ${sys} ms system, socket errors $err, non-2xx $non"
    local a=$rps
    read -r rps p99 err non user sys < <(run_wrk_cpu \
      "http://127.0.0.1:$NGINX_PORT/f-4m.bin" "nginx-$i" "$NGINX_PID")
    nrps+=("$rps") np99+=("$p99") nuser+=("$user") nsys+=("$sys")
    say "          nginx        $rps req/s, p99 $p99 ms, CPU per request ${user} ms user + ${sys} ms system, socket errors $err, non-2xx $non"
    ratios+=("$(calc "$a / $rps" 3)")
  done
  figure wrk64.requests "$(printf '%s\n' "${prps[@]}" | median)" req/s \
    "nginx $(printf '%s\n' "${nrps[@]}" | median) req/s"
  figure wrk64.ratio_vs_nginx "$(printf '%s\n' "${ratios[@]}" | median)" x "median of pairs"
  figure wrk64.p99 "$(printf '%s\n' "${pp99[@]}" | median)" ms \
    "nginx $(printf '%s\n' "${np99[@]}" | median) ms"
  figure wrk64.user_ms_per_request "$(printf '%s\n' "${puser[@]}" | median)" ms \
    "nginx $(printf '%s\n' "${nuser[@]}" | median) ms"
  figure wrk64.system_ms_per_request "$(printf '%s\n' "${psys[@]}" | median)" ms \
    "nginx $(printf '%s\n' "${nsys[@]}" | median) ms"
  stop_share
  stop_nginx
}

bench_download_memory() {
  header "peak memory of pelmar_share during a 4 GiB download"
  make_sparse "$FILES/big-4g.bin" 4
  start_share "$FILES"
  fetch "http://127.0.0.1:$SHARE_PORT/api/files" >/dev/null
  local base t bytes code peak
  base=$(vm_hwm "$SHARE_PID")
  read -r t bytes code < <(fetch "http://127.0.0.1:$SHARE_PORT/api/download?path=big-4g.bin")
  peak=$(vm_hwm "$SHARE_PID")
  [ "$code" = 200 ] && [ "$bytes" -eq $((4 * GIB)) ] || say "  status $code, $bytes bytes"
  say "  4 GiB in ${t}s ($(calc "$bytes / $t / 1048576" 0) MiB/s)"
  figure download4g.peak_rss "$(calc "$peak / 1024" 1)" MiB \
    "after start-up $(calc "$base / 1024" 1) MiB; aim < 64"
  stop_share
}

bench_listing() {
  header "listing of 100,000 files in 1,000 folders (+10 parents): GET /api/files vs find | sort, $PAIRS pairs"
  local tree=$WORK/tree100k
  make_tree "$tree" 1000 100
  local root=$tree/tree
  start_share "$root"
  local out=$RUN/listing.json
  curl -s -o "$out" "http://127.0.0.1:$SHARE_PORT/api/files" # warm both, check once
  find "$root" -printf '%y %s %T@ %P\n' | sort >/dev/null
  local files folders
  files=$(grep -o '"type":"file"' "$out" | wc -l || true)
  folders=$(grep -o '"type":"folder"' "$out" | wc -l || true)
  say "  listing: $files files, $folders folders, $(stat -c %s "$out") bytes (expected 100000 and 1010)"
  local ratios=() pel=() ref=() i
  for ((i = 1; i <= PAIRS; i++)); do
    local t code t0 t1 r
    sleep 1.1 # past the age of the listing already made: each listing is a walk
    read -r t _ code < <(fetch "http://127.0.0.1:$SHARE_PORT/api/files")
    [ "$code" = 200 ] || say "  listing status $code"
    t0=$(now)
    find "$root" -printf '%y %s %T@ %P\n' | sort >/dev/null
    t1=$(now)
    r=$(elapsed "$t0" "$t1")
    pel+=("$t") ref+=("$r")
    ratios+=("$(calc "$t / $r" 3)")
    say "  pair $i: GET /api/files ${t}s, find | sort ${r}s, ratio ${ratios[-1]}"
  done
  figure listing100k.time "$(printf '%s\n' "${pel[@]}" | median)" s \
    "find | sort $(printf '%s\n' "${ref[@]}" | median) s"
  figure listing100k.ratio_vs_find "$(printf '%s\n' "${ratios[@]}" | median)" x \
    "median of pairs; aim <= 0.7"
  stop_share
}

# Where the listing's time goes: a CPU profile of the server (perf, call graphs) over a few
# listings, the CPU each of its threads took, and its system calls during one listing
# (strace -c, which slows the walk down: its time is no figure).
bench_listing_profile() {
  header "where GET /api/files spends its time on 100,000 files: perf over $PROFILE_LISTINGS listings, strace -c over one"
  local tool
  for tool in perf strace; do
    command -v "$tool" >/dev/null || { say "  skipped: $tool is missing (apt-get install linux-perf strace)"; return 0; }
  done
  local tree=$WORK/tree100k
  make_tree "$tree" 1000 100
  start_share "$tree/tree"
  local url="http://127.0.0.1:$SHARE_PORT/api/files"
  fetch "$url" >/dev/null
  local task before=() after=() tasks=()
  for task in /proc/"$SHARE_PID"/task/*; do
    tasks+=("${task##*/}")
    before+=("$(sed 's/^.*) //' "$task/stat" | awk '{ print $12 + $13 }')")
  done
  local data=$RUN/listing.perf pid i times=()
  perf record -q -F 999 -g -p "$SHARE_PID" -o "$data" >"$RUN/perf-record.log" 2>&1 &
  pid=$!
  sleep 0.5
  for ((i = 1; i <= PROFILE_LISTINGS; i++)); do
    sleep 1.1 # each listing a walk, not the one already made
    read -r t _ _ < <(fetch "$url")
    times+=("$t")
  done
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  say "  listing times while sampled: ${times[*]} s"
  local line=""
  for i in "${!tasks[@]}"; do
    local now
    now=$(sed 's/^.*) //' "/proc/$SHARE_PID/task/${tasks[$i]}/stat" | awk '{ print $12 + $13 }')
    [ $((now - before[i])) -gt 0 ] && line+=" ${tasks[$i]}:$(calc "($now - ${before[$i]}) / $HZ / $PROFILE_LISTINGS" 3)s"
  done
  say "  CPU per listing by thread:$line"
  if [ -s "$data" ]; then
    say "  by program (self time):"
    perf report -i "$data" --no-children --sort dso --stdio -g none 2>/dev/null |
      awk '/%/ { printf "    %s\n", substr($0, 1, 100) }' | awk 'NR <= 5' | tee -a "$REPORT"
    say "  hottest functions (self time):"
    perf report -i "$data" --no-children --sort symbol --stdio -g none 2>/dev/null |
      awk '/%/ { printf "    %s\n", substr($0, 1, 110) }' | awk 'NR <= 20' | tee -a "$REPORT"
    say "  with their callees (total time), outside the kernel:"
    perf report -i "$data" --children --sort symbol --stdio -g none 2>/dev/null |
      awk '/%/ && !/\[k\]/ && !/ 0x/ { printf "    %s\n", substr($0, 1, 110) }' | awk 'NR <= 12' | tee -a "$REPORT"
  else
    say "  perf recorded nothing; see $RUN/perf-record.log"
  fi
  local counts=$RUN/listing-strace.txt
  strace -c -f -p "$SHARE_PID" -o "$counts" 2>"$RUN/strace.log" &
  pid=$!
  sleep 0.5
  fetch "$url" >/dev/null
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  say "  system calls during one listing (strace -c -f; futex and epoll_wait are threads waiting):"
  awk 'NR <= 2 || (/^ *[0-9]/ && $4 + 0 > 0) || /total/ { printf "    %s\n", $0 }' "$counts" |
    awk 'NR <= 14' | tee -a "$REPORT"
  stop_share
}

# The page in headless Chromium on the same tree: from the start of its GET /api/files to
# the first rows shown, fresh page each time; beside it, the listing fetched by curl.
bench_page() {
  header "the page on 100,000 files in 1,000 folders: time to first rows in headless Chromium, $PAGE_RUNS fresh pages"
  if ! command -v node >/dev/null || [ ! -x /usr/bin/chromium ] ||
    [ ! -d "$ROOT/tests/page/node_modules/playwright-core" ]; then
    say "  skipped: needs node, /usr/bin/chromium and tests/page/node_modules (cd tests/page && npm ci)"
    return 0
  fi
  local tree=$WORK/tree100k
  make_tree "$tree" 1000 100
  # The page from the source tree, so that any build of the program can be measured.
  start_share "$tree/tree" --assets "$ROOT/app"
  local url="http://127.0.0.1:$SHARE_PORT"
  fetch "$url/api/files" >/dev/null
  local curls=() i t code
  for ((i = 1; i <= PAGE_RUNS; i++)); do
    read -r t _ code < <(fetch "$url/api/files")
    [ "$code" = 200 ] || say "  listing status $code"
    curls+=("$(calc "$t * 1000" 1)")
  done
  local out=$RUN/page.txt
  if ! node "$ROOT/bench/page_first_rows.mjs" "$url/" "$PAGE_RUNS" >"$out" 2>"$RUN/page.err"; then
    say "  the browser run failed; see $RUN/page.err"
    stop_share
    return 0
  fi
  while read -r request shown; do
    say "  run: listing in the page ${request} ms, first rows ${shown} ms"
  done <"$out"
  figure page100k.first_rows "$(awk '{ print $2 }' "$out" | median)" ms \
    "its listing request $(awk '{ print $1 }' "$out" | median) ms; GET /api/files by curl $(printf '%s\n' "${curls[@]}" | median) ms"
  stop_share
}

# 200 photos of 4000 by 3000 pixels, each frame of a moving pattern with grain, as a camera's.
make_photos() { # folder
  [ "$(find "$1" -name '*.jpg' 2>/dev/null | wc -l)" -eq 200 ] && return 0
  mkdir -p "$1"
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=4000x3000:rate=25 \
    -vf noise=alls=12:allf=t -frames:v 200 -q:v 3 "$1/photo-%03d.jpg"
}

bench_thumbnails() {
  header "small pictures of 200 photos of 4000x3000: the page with them and with the originals, $THUMB_RUNS pages each; decodes by curl"
  if ! command -v node >/dev/null || ! command -v ffmpeg >/dev/null || [ ! -x /usr/bin/chromium ] ||
    [ ! -d "$ROOT/tests/page/node_modules/playwright-core" ]; then
    say "  skipped: needs node, ffmpeg, /usr/bin/chromium and tests/page/node_modules (cd tests/page && npm ci)"
    return 0
  fi
  local photos=$WORK/photos
  make_photos "$photos/Photos"
  say "  the photos: $(du -sm "$photos/Photos" | cut -f1) MiB"
  # Decodes from cold: a fresh server, every photo once at the page's size, 4 at a time.
  start_share "$photos" --assets "$ROOT/app"
  local url="http://127.0.0.1:$SHARE_PORT" c0 c1 t0 t1 failed
  c0=$(cpu_ticks "$SHARE_PID")
  t0=$(now)
  failed=$(find "$photos/Photos" -name '*.jpg' -printf 'Photos%%2F%f\n' |
    xargs -P 4 -I{} curl -s -o /dev/null -w '%{http_code}\n' "$url/api/thumbnail?path={}&size=64" |
    grep -vc '^200$' || true)
  t1=$(now)
  c1=$(cpu_ticks "$SHARE_PID")
  [ "$failed" -eq 0 ] || say "  $failed small pictures not made"
  figure thumbnails.rate "$(calc "200 / $(elapsed "$t0" "$t1")" 1)" 1/s "4 requests at a time, from cold"
  figure thumbnails.cpu_each "$(calc "($c1 - $c0) / $HZ / 200 * 1000" 1)" ms "server CPU per small picture"
  stop_share
  local mode out
  for mode in small originals; do
    start_share "$photos" --assets "$ROOT/app"
    out=$RUN/thumbnails-$mode.txt
    if ! node "$ROOT/bench/page_thumbnails.mjs" "http://127.0.0.1:$SHARE_PORT/#/Photos" 200 "$mode" \
      "$THUMB_RUNS" >"$out" 2>"$RUN/thumbnails-$mode.err"; then
      say "  the browser run failed; see $RUN/thumbnails-$mode.err"
      stop_share
      return 0
    fi
    while read -r ms bytes requests; do
      say "  $mode: all shown in $ms ms, $requests requests, $(calc "$bytes / 1048576" 1) MiB"
    done <"$out"
    figure "thumbnails.page_$mode" "$(awk '{ print $1 }' "$out" | median)" ms \
      "$(calc "$(awk '{ print $2 }' "$out" | median) / 1048576" 1) MiB for the pictures (first page: from cold)"
    stop_share
  done
}

bench_archive() {
  header "a folder as one ZIP: 1 GiB of random bytes beside its plain download, $PAIRS pairs; memory for 10 GiB"
  local one=$WORK/archive1g
  mkdir -p "$one/album"
  make_random "$one/album/big-1g.bin" 1024
  start_share "$one"
  local url="http://127.0.0.1:$SHARE_PORT" ratios=() zips=() plains=() i t bytes code a b
  fetch "$url/api/download?path=album%2Fbig-1g.bin" >/dev/null # warm the cache
  for ((i = 1; i <= PAIRS; i++)); do
    read -r t bytes code < <(fetch "$url/api/archive?path=album")
    [ "$code" = 200 ] && [ "$bytes" -gt $GIB ] || say "  archive run $i: status $code, $bytes bytes"
    a=$(calc "$bytes / $t / 1048576" 1)
    read -r t bytes code < <(fetch "$url/api/download?path=album%2Fbig-1g.bin")
    [ "$code" = 200 ] && [ "$bytes" -eq $GIB ] || say "  download run $i: status $code, $bytes bytes"
    b=$(calc "$bytes / $t / 1048576" 1)
    zips+=("$a") plains+=("$b") ratios+=("$(calc "$a / $b" 3)")
    say "  pair $i: archive $a MiB/s, download $b MiB/s"
  done
  figure archive.throughput "$(printf '%s\n' "${zips[@]}" | median)" MiB/s \
    "download of the same bytes $(printf '%s\n' "${plains[@]}" | median) MiB/s"
  figure archive.vs_download "$(printf '%s\n' "${ratios[@]}" | median)" x "aim >= 0.9"
  stop_share
  local ten=$WORK/archive10g
  mkdir -p "$ten/sparse"
  for i in 0 1 2 3 4 5 6 7 8 9; do make_sparse "$ten/sparse/part-$i.bin" 1; done
  start_share "$ten"
  url="http://127.0.0.1:$SHARE_PORT"
  fetch "$url/api/files" >/dev/null
  local base peak
  base=$(vm_hwm "$SHARE_PID")
  read -r t bytes code < <(fetch "$url/api/archive?path=sparse")
  peak=$(vm_hwm "$SHARE_PID")
  [ "$code" = 200 ] && [ "$bytes" -gt $((10 * GIB)) ] || say "  status $code, $bytes bytes"
  say "  10 GiB in ${t}s ($(calc "$bytes / $t / 1048576" 0) MiB/s)"
  figure archive10g.peak_rss "$(calc "$peak / 1024" 1)" MiB \
    "after start-up $(calc "$base / 1024" 1) MiB; aim < 64"
  stop_share
}

# Pulls key=value figures out of a pelmar_bench_client output.
kv() { awk -F= -v k="$2" '$1 == k { print $2; exit }' "$1"; }
# The same for a count, 0 when it is missing (the client died before it).
kvn() {
  local v
  v=$(kv "$1" "$2")
  echo "${v:-0}"
}

bench_listing_burst() {
  header "200 concurrent listings of a small tree (60 folders, 500 files), 3 rounds"
  local small=$WORK/small
  make_tree "$small" 50 10
  local root=$small/tree
  start_share "$root"
  # The reference serves the very same JSON as a static file.
  local static=$WORK/static
  mkdir -p "$static"
  curl -s -o "$static/files.json" "http://127.0.0.1:$SHARE_PORT/api/files"
  chmod -R a+rX "$static"
  start_nginx "$static"
  local p=$RUN/burst-pelmar.txt n=$RUN/burst-nginx.txt
  # From ten addresses, as from ten devices: one address may hold 64 connections.
  "$BIN/pelmar_bench_client" http-burst --port "$SHARE_PORT" --path /api/files \
    --concurrency 200 --rounds 3 --sources 10 >"$p" || true
  "$BIN/pelmar_bench_client" http-burst --port "$NGINX_PORT" --path /files.json \
    --concurrency 200 --rounds 3 >"$n" || true
  local ok=0 r
  for r in 1 2 3; do ok=$((ok + $(kv "$p" round${r}_ok))); done
  say "  $(stat -c %s "$static/files.json") bytes per listing; served $ok of 600, all_ok=$(kv "$p" all_ok)"
  grep '^error=' "$p" | sed 's/^/  pelmar_share /' | tee -a "$REPORT" || true
  figure burst200.all_done "$(kv "$p" wall_median_ms)" ms \
    "nginx (same JSON, static) $(kv "$n" wall_median_ms) ms; median of 3 rounds"
  local pp=() np=()
  for r in 1 2 3; do pp+=("$(kv "$p" round${r}_p99_ms)") np+=("$(kv "$n" round${r}_p99_ms)"); done
  figure burst200.p99 "$(printf '%s\n' "${pp[@]}" | median)" ms \
    "nginx $(printf '%s\n' "${np[@]}" | median) ms; median of 3 rounds"
  figure burst200.served "$ok" of_600 "failed $((600 - ok))"
  stop_nginx
  stop_share
}

bench_ws() {
  header "1,000 live-update clients receiving one notice"
  local root=$WORK/ws
  mkdir -p "$root"
  start_share "$root"
  local out=$RUN/ws-1000.txt one=$RUN/ws-1.txt
  if curl -s -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
    -d '{"path":"probe"}' "http://127.0.0.1:$SHARE_PORT/api/mkdir" | grep -q '^200$'; then
    say "  trigger: POST /api/mkdir (the server broadcasts \"refresh\" before it replies), 5 rounds"
    "$BIN/pelmar_bench_client" ws-fanout --port "$SHARE_PORT" --clients 1 --rounds 5 >"$one" || true
    "$BIN/pelmar_bench_client" ws-fanout --port "$SHARE_PORT" --clients 1000 --rounds 5 \
      --sources 100 >"$out" || true
    stop_share
  else
    say "  trigger: SIGTERM (POST /api/mkdir not there yet; \"server_stopped\" goes to every client)"
    "$BIN/pelmar_bench_client" ws-fanout --port "$SHARE_PORT" --clients 1 --trigger sigterm \
      --pid "$SHARE_PID" >"$one" || true
    stop_share
    start_share "$root"
    "$BIN/pelmar_bench_client" ws-fanout --port "$SHARE_PORT" --clients 1000 --sources 100 --trigger sigterm \
      --pid "$SHARE_PID" >"$out" || true
    stop_share
  fi
  grep -E '^(round[0-9]+_(trigger_reply_ms|received|missing|p50_ms|last_ms)|error)=' "$out" | tr '\n' ' ' |
    fold -s -w 100 | sed 's/^/  /' | tee -a "$REPORT"
  say ""
  figure ws1000.opened "$(kv "$out" opened)" of_1000 "in $(kv "$out" open_all_ms) ms"
  figure ws1000.all_received "$(kv "$out" all_received_median_ms)" ms \
    "one client alone $(kv "$one" all_received_median_ms) ms; median of rounds"
  figure ws1000.missing "$(kv "$out" missing_total)" notices "unexpected messages $(kv "$out" unexpected_messages)"
}

bench_idle() {
  header "idle CPU over 10 s, side by side with nginx, after one request each; then 10 s more with 100 live-update clients connected"
  start_share "$FILES"
  start_nginx "$FILES"
  fetch "http://127.0.0.1:$SHARE_PORT/api/files" >/dev/null
  fetch "http://127.0.0.1:$NGINX_PORT/" >/dev/null
  local p0 n0 p1 n1 holder
  p0=$(cpu_ticks "$SHARE_PID") n0=$(cpu_ticks "$NGINX_PID")
  sleep 10
  p1=$(cpu_ticks "$SHARE_PID") n1=$(cpu_ticks "$NGINX_PID")
  figure idle.cpu "$(calc "($p1 - $p0) * 1000 / $HZ" 0)" ms/10s \
    "nginx $(calc "($n1 - $n0) * 1000 / $HZ" 0) ms; clock tick $(calc "1000 / $HZ" 0) ms"
  "$BIN/pelmar_bench_client" ws-fanout --port "$SHARE_PORT" --clients 100 --rounds 0 --sources 10 \
    --hold 13 >"$RUN/idle-ws.txt" &
  holder=$!
  sleep 2
  p0=$(cpu_ticks "$SHARE_PID")
  sleep 10
  p1=$(cpu_ticks "$SHARE_PID")
  wait "$holder" || true
  figure idle.cpu_with_100_ws "$(calc "($p1 - $p0) * 1000 / $HZ" 0)" ms/10s \
    "$(kv "$RUN/idle-ws.txt" opened) clients held open"
  stop_share
  stop_nginx
}

upload() { # port, relative target, file -> "seconds bytes status"
  curl -s -o /dev/null --max-time "$UPLOAD_MAX_SECONDS" -H 'Expect:' -F "paths=$2" -F "files=@$3" \
    -w '%{time_total} %{size_upload} %{http_code}\n' "http://127.0.0.1:$1/api/upload" || true
}

# A one-byte upload must succeed before the big ones are worth timing.
upload_ready() {
  local probe=$WORK/probe.txt code
  printf x >"$probe"
  read -r _ _ code < <(upload "$SHARE_PORT" probe.txt "$probe")
  if [ "$code" != 200 ]; then
    say "  skipped: a one-byte POST /api/upload gets status $code"
    stop_share
    return 1
  fi
}

bench_upload() {
  header "upload of 1 GiB with curl -F: pelmar_share vs discard sink, $PAIRS alternated pairs"
  make_random "$FILES/big-1g.bin" 1024
  local up=$WORK/uploads
  rm -rf "$up" && mkdir -p "$up"
  start_share "$up"
  upload_ready || return 0
  start_sink
  upload "$SINK_PORT" big.bin "$FILES/big-1g.bin" >/dev/null # warm the source
  local ratios=() pel=() snk=() cpu=() sinkcpu=() i
  for ((i = 1; i <= PAIRS; i++)); do
    local t bytes code c0 c1 s0 s1 a b
    rm -f "$up/big.bin"
    c0=$(cpu_ticks "$SHARE_PID")
    read -r t bytes code < <(upload "$SHARE_PORT" big.bin "$FILES/big-1g.bin")
    c1=$(cpu_ticks "$SHARE_PID")
    [ "$code" = 200 ] || say "  pelmar_share run $i: status $code after ${t}s, $bytes bytes sent"
    a=$(calc "$bytes / $t / 1048576" 1)
    pel+=("$a")
    cpu+=("$(calc "($c1 - $c0) / $HZ / ($bytes / $GIB)" 3)")
    if [ "$i" -eq 1 ] && [ "$code" = 200 ]; then
      if [ "$(sha256sum <"$up/big.bin")" = "$(sha256sum <"$FILES/big-1g.bin")" ]; then
        say "  uploaded file checked by hash: identical"
      else
        say "  uploaded file DIFFERS from the source"
      fi
    fi
    s0=$(cpu_ticks "$SINK_PID")
    read -r t bytes code < <(upload "$SINK_PORT" big.bin "$FILES/big-1g.bin")
    s1=$(cpu_ticks "$SINK_PID")
    [ "$code" = 200 ] || say "  sink run $i: status $code after ${t}s, $bytes bytes sent"
    sinkcpu+=("$(calc "($s1 - $s0) / $HZ / ($bytes / $GIB)" 3)")
    b=$(calc "$bytes / $t / 1048576" 1)
    snk+=("$b")
    ratios+=("$(calc "$a / $b" 3)")
    say "  pair $i: pelmar_share $a MiB/s (${cpu[-1]} CPU s/GiB), sink $b MiB/s, ratio ${ratios[-1]}"
  done
  rm -f "$up/big.bin"
  stop_sink
  stop_share
  # The disk's own speed: into the page cache as the server writes, and through to the disk.
  local dd1 dd2
  dd1=$(dd if=/dev/zero of="$WORK/dd.bin" bs=1M count=1024 2>&1 | awk '/copied/ { print $(NF-1), $NF }')
  rm -f "$WORK/dd.bin"
  dd2=$(dd if=/dev/zero of="$WORK/dd.bin" bs=1M count=1024 conv=fdatasync 2>&1 |
    awk '/copied/ { print $(NF-1), $NF }')
  rm -f "$WORK/dd.bin"
  # What receiving a file costs at least: reading the socket (the sink's CPU) and writing the
  # file (dd's CPU for 1 GiB in 256 KiB writes into the page cache).
  local ddcpu
  ddcpu=$( { TIMEFORMAT='%U %S'; time dd if=/dev/zero of="$WORK/dd.bin" bs=256K count=4096 2>/dev/null; } 2>&1 |
    awk '{ printf "%.3f", $1 + $2 }')
  rm -f "$WORK/dd.bin"
  figure upload.throughput "$(printf '%s\n' "${pel[@]}" | median)" MiB/s \
    "sink $(printf '%s\n' "${snk[@]}" | median) MiB/s; dd 1 GiB $dd1, with fdatasync $dd2"
  figure upload.ratio_vs_sink "$(printf '%s\n' "${ratios[@]}" | median)" x \
    "median of pairs; aim >= 0.7"
  local sinkmedian
  sinkmedian=$(printf '%s\n' "${sinkcpu[@]}" | median)
  figure upload.server_cpu "$(printf '%s\n' "${cpu[@]}" | median)" s/GiB \
    "received; reading the socket alone (sink) $sinkmedian, writing the file alone (dd) $ddcpu, both $(calc "$sinkmedian + $ddcpu" 3)"
}

bench_upload_memory() {
  header "peak memory of pelmar_share during a 4 GiB upload"
  make_sparse "$FILES/big-4g.bin" 4
  local up=$WORK/uploads
  rm -rf "$up" && mkdir -p "$up"
  start_share "$up"
  upload_ready || return 0
  local base t bytes code peak
  base=$(vm_hwm "$SHARE_PID")
  read -r t bytes code < <(upload "$SHARE_PORT" big4.bin "$FILES/big-4g.bin")
  peak=$(vm_hwm "$SHARE_PID")
  [ "$code" = 200 ] || say "  status $code: cut short after ${t}s, $bytes bytes sent"
  say "  4 GiB in ${t}s ($(calc "$bytes / $t / 1048576" 0) MiB/s); stored $(stat -c %s "$up/big4.bin" 2>/dev/null || echo 0) bytes"
  figure upload4g.peak_rss "$(calc "$peak / 1024" 1)" MiB \
    "after start-up $(calc "$base / 1024" 1) MiB; aim < 64"
  rm -rf "$up"
  stop_share
}

# Sets perf and strace (the caller's locals) to the tools found; says so and fails when neither is.
profile_tools() {
  perf=$(command -v perf || true)
  strace=$(command -v strace || true)
  if [ -z "$perf" ] && [ -z "$strace" ]; then
    say "  skipped: neither perf nor strace is installed (scripts/install-deps.sh --bench)"
    return 1
  fi
}

# Where the time of an upload goes: a CPU profile of the server (perf record -g) during one
# 1 GiB upload, then its system calls (strace -c -f) during another, counted per MiB received.
# Both tools slow the server down: the CPU seconds printed here are not the upload benchmark's.
bench_upload_profile() {
  header "where a 1 GiB upload's time goes in pelmar_share: perf profile, system calls per MiB"
  local perf strace
  profile_tools || return 0
  make_random "$FILES/big-1g.bin" 1024
  local up=$WORK/uploads t bytes code c0 c1 tool
  rm -rf "$up" && mkdir -p "$up"
  start_share "$up"
  upload_ready || return 0
  if [ -n "$perf" ]; then
    rm -f "$up/big.bin"
    "$perf" record -g -o "$WORK/upload.perf" -p "$SHARE_PID" 2>"$RUN/upload-perf.err" &
    tool=$!
    sleep 0.5
    c0=$(cpu_ticks "$SHARE_PID")
    read -r t bytes code < <(upload "$SHARE_PORT" big.bin "$FILES/big-1g.bin")
    c1=$(cpu_ticks "$SHARE_PID")
    kill -INT "$tool" 2>/dev/null || true
    wait "$tool" || true
    if [ -s "$WORK/upload.perf" ]; then
      "$perf" report -i "$WORK/upload.perf" --no-children --sort dso,symbol -g none --stdio \
        >"$RUN/upload-perf-self.txt" 2>/dev/null || true
      "$perf" report -i "$WORK/upload.perf" --children --sort symbol -g none --stdio \
        >"$RUN/upload-perf-children.txt" 2>/dev/null || true
      say "  under perf: status $code in ${t}s, $(calc "($c1 - $c0) / $HZ / ($bytes / $GIB)" 2) CPU s/GiB; the 15 functions with the most samples of their own:"
      awk '/%/ && n++ < 15 { printf "    %8s  %-12s %s\n", $1, $2, $4 }' \
        "$RUN/upload-perf-self.txt" | tee -a "$REPORT"
      say "  samples below the system calls of the path and the delimiter search (with callees):"
      awk '$3 ~ /^\[/ && $4 ~ /^(__libc_recvmsg|__GI___libc_write|__x64_sys_(futex|epoll_wait|epoll_ctl|ioctl|timerfd_settime)|pelmar::multipart::Reader::findDelimiter)$/ {
        printf "    %8s  %s\n", $1, $4 }' "$RUN/upload-perf-children.txt" | tee -a "$REPORT"
    else
      say "  perf record gave nothing: see $RUN/upload-perf.err (perf_event_paranoid?)"
    fi
    rm -f "$WORK/upload.perf" "$WORK/upload.perf.old"
  fi
  if [ -n "$strace" ]; then
    rm -f "$up/big.bin"
    "$strace" -c -f -o "$RUN/upload-strace.txt" -p "$SHARE_PID" 2>"$RUN/upload-strace.err" &
    tool=$!
    sleep 0.5
    read -r t bytes code < <(upload "$SHARE_PORT" big.bin "$FILES/big-1g.bin")
    kill -INT "$tool" 2>/dev/null || true
    wait "$tool" || true
    local mib
    mib=$(calc "$bytes / 1048576" 3)
    if grep -q ' total$' "$RUN/upload-strace.txt" 2>/dev/null; then
      figure upload.syscalls_per_mib "$(awk -v m="$mib" '$NF == "total" { printf "%.1f", $4 / m }' \
        "$RUN/upload-strace.txt")" calls/MiB "under strace -c, status $code"
      awk -v m="$mib" '$1 ~ /^[0-9.]+$/ && $NF != "total" && $4 / m >= 0.1 {
        printf "    %-16s %8.1f per MiB\n", $NF, $4 / m }' "$RUN/upload-strace.txt" |
        tee -a "$REPORT"
    else
      say "  strace gave nothing: see $RUN/upload-strace.err (ptrace allowed?)"
    fi
  fi
  rm -f "$up/big.bin"
  stop_share
}

# System calls of downloads under strace -c: per MiB of one 1 GiB download, and per request of
# 64 connections fetching a 4 MiB file; then where the CPU goes under perf during the latter.
bench_download_profile() {
  header "where downloads' time goes in pelmar_share: system calls, perf profile under wrk -c64"
  local perf strace tool
  profile_tools || return 0
  make_random "$FILES/big-1g.bin" 1024
  make_random "$FILES/f-4m.bin" 4
  start_share "$FILES"
  fetch "http://127.0.0.1:$SHARE_PORT/api/download?path=big-1g.bin" >/dev/null # warm the cache
  if [ -n "$strace" ]; then
    "$strace" -c -f -o "$RUN/download-strace.txt" -p "$SHARE_PID" 2>"$RUN/download-strace.err" &
    tool=$!
    sleep 0.5
    local t bytes code
    read -r t bytes code < <(fetch "http://127.0.0.1:$SHARE_PORT/api/download?path=big-1g.bin")
    kill -INT "$tool" 2>/dev/null || true
    wait "$tool" || true
    if grep -q ' total$' "$RUN/download-strace.txt" 2>/dev/null; then
      figure download.syscalls_per_mib "$(awk -v m="$(calc "$bytes / 1048576" 3)" \
        '$NF == "total" { printf "%.2f", $4 / m }' "$RUN/download-strace.txt")" calls/MiB \
        "one 1 GiB download under strace -c, status $code"
    else
      say "  strace gave nothing: see $RUN/download-strace.err (ptrace allowed?)"
    fi
    "$strace" -c -f -o "$RUN/wrk-strace.txt" -p "$SHARE_PID" 2>"$RUN/wrk-strace.err" &
    tool=$!
    sleep 0.5
    wrk -t2 -c64 -d3s "http://127.0.0.1:$SHARE_PORT/api/download?path=f-4m.bin" >"$RUN/wrk-strace-run.txt" 2>&1
    kill -INT "$tool" 2>/dev/null || true
    wait "$tool" || true
    local requests
    requests=$(awk '/requests in/ { print $1 }' "$RUN/wrk-strace-run.txt")
    if grep -q ' total$' "$RUN/wrk-strace.txt" 2>/dev/null && [ "${requests:-0}" -gt 0 ]; then
      figure wrk64.syscalls_per_request "$(awk -v r="$requests" '$NF == "total" { printf "%.1f", $4 / r }' \
        "$RUN/wrk-strace.txt")" calls "$requests requests of 4 MiB under strace -c"
      awk -v r="$requests" '$1 ~ /^[0-9.]+$/ && $NF != "total" && $4 / r >= 0.5 {
        printf "    %-16s %8.1f per request\n", $NF, $4 / r }' "$RUN/wrk-strace.txt" | tee -a "$REPORT"
    fi
  fi
  if [ -n "$perf" ]; then
    "$perf" record -o "$WORK/download.perf" -p "$SHARE_PID" 2>"$RUN/download-perf.err" &
    tool=$!
    sleep 0.5
    wrk -t2 -c64 -d5s "http://127.0.0.1:$SHARE_PORT/api/download?path=f-4m.bin" >/dev/null 2>&1
    kill -INT "$tool" 2>/dev/null || true
    wait "$tool" || true
    if [ -s "$WORK/download.perf" ]; then
      "$perf" report -i "$WORK/download.perf" --sort dso,symbol --stdio \
        >"$RUN/download-perf.txt" 2>/dev/null || true
      say "  under perf, wrk -c64 for 5 s: the 15 functions with the most samples of their own:"
      awk '/%/ && n++ < 15 { printf "    %8s  %-12s %s\n", $1, $2, $4 }' \
        "$RUN/download-perf.txt" | tee -a "$REPORT"
    else
      say "  perf record gave nothing: see $RUN/download-perf.err (perf_event_paranoid?)"
    fi
    rm -f "$WORK/download.perf" "$WORK/download.perf.old"
  fi
  stop_share
}

bench_upload_concurrent() {
  header "50 concurrent uploads of 10 MiB files, checked by hash"
  local src=$WORK/ten
  mkdir -p "$src"
  local i
  for i in $(seq -w 1 50); do make_random "$src/f$i.bin" 10; done
  local up=$WORK/uploads
  rm -rf "$up" && mkdir -p "$up"
  start_share "$up"
  upload_ready || return 0
  start_sink
  local port label
  local -A took=() ok=()
  for label in pelmar sink; do
    port=$SHARE_PORT
    [ $label = sink ] && port=$SINK_PORT
    local t0 t1 pids=()
    t0=$(now)
    for i in $(seq -w 1 50); do
      upload "$port" "in/f$i.bin" "$src/f$i.bin" >"$RUN/up50-$label-$i.txt" &
      pids+=($!)
    done
    for i in "${pids[@]}"; do wait "$i" || true; done
    t1=$(now)
    took[$label]=$(elapsed "$t0" "$t1")
    ok[$label]=$(cat "$RUN"/up50-$label-*.txt | grep -c ' 200$' || true)
  done
  local same=0
  for i in $(seq -w 1 50); do
    if [ -f "$up/in/f$i.bin" ] && cmp -s "$src/f$i.bin" "$up/in/f$i.bin"; then
      same=$((same + 1))
    fi
  done
  figure upload50.all_done "${took[pelmar]}" s "sink ${took[sink]} s"
  figure upload50.landed_whole "$same" of_50 "200 replies: ${ok[pelmar]} (sink ${ok[sink]})"
  stop_sink
  stop_share
  rm -rf "$up"
}

# Connections held by misbehaving clients: how many the server keeps, how fast a normal client
# still gets its listing, and what they cost in memory.
hold() { # label, pelmar_bench_client hold options...
  local label=$1
  shift
  "$BIN/pelmar_bench_client" hold --port "$SHARE_PORT" --pid "$SHARE_PID" "$@" \
    >"$RUN/hold-$label.txt" 2>&1 || true
  local f=$RUN/hold-$label.txt
  say "  $label: opened $(kv "$f" opened), closed at once $(kv "$f" closed_at_once), closed later $(kv "$f" closed_later) (median $(kv "$f" closed_later_median_s) s), held $(kv "$f" held_to_end); probe p50 $(kv "$f" probe_p50_ms) ms, max $(kv "$f" probe_last_ms) ms, failed $(kv "$f" probe_failed) of $(kv "$f" probes)"
}

bench_limits() {
  header "misbehaving clients: 10,000 idle or half-sent connections, dead live-update clients"
  local root=$WORK/limits
  mkdir -p "$root"
  local i
  for i in $(seq 1 50); do printf 'x' >"$root/file-$i.txt"; done
  # The server's own limits, but the head limit at 5 s so that a run shows it at work.
  start_share "$root" --limits head=5
  local alone
  alone=$("$BIN/pelmar_bench_client" hold --port "$SHARE_PORT" --connections 1 --hold 3 |
    awk -F= '$1 == "probe_p50_ms" { print $2 }')
  say "  a listing with nobody else connected: p50 $alone ms"
  local kind sources
  for kind in idle half-head half-body; do
    for sources in 1 100; do
      hold "$kind-from-$sources" --connections 10000 --sources "$sources" --kind "$kind" --hold 12
      sleep 6 # lets the server's head limit clear what is left
    done
  done
  figure limits.probe_p50_under_10000_idle "$(kv "$RUN/hold-idle-from-100.txt" probe_p50_ms)" ms \
    "max $(kv "$RUN/hold-idle-from-100.txt" probe_last_ms) ms; alone $alone ms"
  figure limits.probe_failed_all_runs "$(cat "$RUN"/hold-*.txt | awk -F= '$1 == "probe_failed" { n += $2 } END { print n + 0 }')" \
    listings "of $(cat "$RUN"/hold-*.txt | awk -F= '$1 == "probes" { n += $2 } END { print n + 0 }')"
  stop_share

  # Memory: 10,000 idle connections, then 10,000 with half a request head, that the server
  # keeps (200 addresses of 50, below the cap of one address; the cap in all, half the
  # descriptor limit, raised to let them all in as HTTP connections); then 7,000 uploads
  # stopped half-way, each with its file open, within the server's own caps.
  for kind in idle half-head; do
    start_share "$root" --limits total=13400
    hold "memory-$kind" --connections 10000 --sources 200 --kind "$kind" --hold 6
    stop_share
  done
  start_share "$root"
  hold "memory-half-body" --connections 7000 --sources 200 --kind half-body --hold 8
  stop_share
  for kind in idle half-head half-body; do
    local f=$RUN/hold-memory-$kind.txt base held
    base=$(kv "$f" server_rss_base_kib) held=$(kv "$f" server_rss_held_kib)
    figure "limits.rss_$kind" "$(calc "$held / 1024" 1)" MiB \
      "before $(calc "$base / 1024" 1) MiB; $(calc "($held - $base) * 1024 / $(kv "$f" held_to_end)" 0) bytes per connection kept ($(kv "$f" held_to_end)); aim < 200 MiB, < 16384 B"
  done

  # 1,000 live-update clients from 100 addresses, of which 500 stop answering; the idle limit
  # at 10 s (pings after 5 s) instead of 5 minutes.
  start_share "$root" --limits live-update-idle=10
  local out=$RUN/ws-dead.txt
  "$BIN/pelmar_bench_client" ws-fanout --port "$SHARE_PORT" --clients 1000 --dead 500 \
    --sources 100 --hold 14 --rounds 1 >"$out" || true
  figure limits.ws_dead_dropped "$(kv "$out" dead_closed_by_server)" of_500 \
    "after 14 s with a 10 s idle limit; live ones closed: $(kv "$out" live_closed)"
  figure limits.ws_live_received "$(kv "$out" round1_received)" of_500 \
    "all within $(kv "$out" round1_last_ms) ms; missing $(kv "$out" missing_total)"
  stop_share
}

# A hostile JSON body: 1 GiB with a Content-Length to say so, pushed at once (no Expect, no
# Origin) to POST /api/mkdir. A bounded server answers early and stays at its idle memory.
bench_json_body() {
  header "a 1 GiB body to POST /api/mkdir: peak memory of a fresh pelmar_share (address space and resident memory capped at $MEMORY_GUARD_MIB MiB)"
  local body=$WORK/json-1g.json
  if [ ! -f "$body" ] || [ "$(stat -c %s "$body")" -ne $GIB ]; then
    # Looks like the start of a valid request, so that only a cap on its length can stop it.
    { printf '{"path":"'; head -c $((GIB - 9)) /dev/zero | tr '\0' a; } >"$body"
  fi
  local root=$WORK/json-body
  rm -rf "$root" && mkdir -p "$root"
  SHARE_WRAP=(prlimit --as=$((MEMORY_GUARD_MIB * 1048576)) --)
  start_share "$root"
  SHARE_WRAP=()
  fetch "http://127.0.0.1:$SHARE_PORT/api/files" >/dev/null
  local base peak hwm mark=$RUN/json-body.killed guard client
  base=$(vm_hwm "$SHARE_PID")
  peak=$base
  memory_guard "$SHARE_PID" "$MEMORY_GUARD_MIB" "$mark" &
  guard=$!
  curl -s -o "$RUN/json-body.reply" --max-time 120 -X POST -H 'Content-Type: application/json' \
    -H 'Expect:' -T "$body" -w '%{http_code} %{size_upload} %{time_total}\n' \
    "http://127.0.0.1:$SHARE_PORT/api/mkdir" >"$RUN/json-body.txt" 2>&1 &
  client=$!
  while kill -0 "$client" 2>/dev/null; do
    hwm=$(vm_hwm "$SHARE_PID" 2>/dev/null || true)
    [ -n "$hwm" ] && peak=$hwm
    sleep 0.1
  done
  wait "$client" || true
  local code sent took
  read -r code sent took <"$RUN/json-body.txt" || true
  local reply
  reply=$(head -c 80 "$RUN/json-body.reply" 2>/dev/null | tr -c '[:print:]' ' ' || true)
  say "  client: status ${code:-none} after ${took:-?} s, $(calc "${sent:-0} / 1048576" 1) MiB of 1024 sent; reply \"$reply\" (000: no reply read)"
  local state=alive code2
  if share_died "$mark"; then
    state=killed
  else
    peak=$(vm_hwm "$SHARE_PID")
    read -r _ _ code2 < <(fetch "http://127.0.0.1:$SHARE_PORT/api/files")
    say "  afterwards GET /api/files gets status $code2"
  fi
  kill "$guard" 2>/dev/null || true
  wait "$guard" 2>/dev/null || true
  figure json_body.peak_rss "$([ $state = killed ] && echo killed || calc "$peak / 1024" 1)" MiB \
    "last seen $(calc "$peak / 1024" 1) MiB; after start-up $(calc "$base / 1024" 1) MiB; aim: unchanged"
  figure json_body.status "${code:-none}" http "$(calc "${sent:-0} / 1048576" 1) MiB sent in ${took:-?} s; server $state; aim: 413 early"
  stop_share
  rm -rf "$root"
}

# Listings asked for and never read: each of 500 connections sends GET /api/files on a socket
# with a small receive buffer, then stops reading, for about 10 s; meanwhile a normal client
# lists every 200 ms. What it costs the server while they wait and after they are gone.
bench_listing_hold() {
  header "500 listings of 100,000 files asked for and left unread, from 8 addresses, 10 s; a normal client lists every 200 ms"
  local tree=$WORK/tree100k
  make_tree "$tree" 1000 100
  start_share "$tree/tree"
  fetch "http://127.0.0.1:$SHARE_PORT/api/files" >/dev/null
  local alone f=$RUN/hold-listing-unread.txt mark=$RUN/listing-hold.killed guard base
  alone=$("$BIN/pelmar_bench_client" hold --port "$SHARE_PORT" --connections 1 --hold 3 --interval 200 |
    awk -F= '$1 == "probe_p50_ms" { print $2 }' || true)
  say "  a listing with nobody else connected: p50 $alone ms"
  base=$(vm_hwm "$SHARE_PID")
  memory_guard "$SHARE_PID" "$MEMORY_GUARD_MIB" "$mark" &
  guard=$!
  # 500 from 8 addresses is 63 at most from one, below the cap of one address (64).
  "$BIN/pelmar_bench_client" hold --port "$SHARE_PORT" --pid "$SHARE_PID" --connections 500 \
    --sources 8 --kind unread --hold 10 --interval 200 --after 10 >"$f" 2>&1 || true
  local state=alive hwm=""
  if share_died "$mark"; then state=killed; else hwm=$(vm_hwm "$SHARE_PID"); fi
  kill "$guard" 2>/dev/null || true
  wait "$guard" 2>/dev/null || true
  say "  opened $(kv "$f" opened) (connect failed $(kv "$f" connect_failed)): refused at once $(kv "$f" closed_at_once), closed later $(kv "$f" closed_later) (median $(kv "$f" closed_later_median_s) s), held to the end $(kv "$f" held_to_end); server $state"
  figure listing_hold.probe_p50 "$(kv "$f" probe_p50_ms)" ms \
    "max $(kv "$f" probe_last_ms) ms, failed $(kv "$f" probe_failed) of $(kv "$f" probes); alone $alone ms; aim < 100"
  figure listing_hold.probe_failed "$(kv "$f" probe_failed)" listings "of $(kv "$f" probes)"
  figure listing_hold.refused "$(kv "$f" closed_at_once)" of_500 \
    "closed within 1 s of opening; closed later $(kv "$f" closed_later); held $(kv "$f" held_to_end)"
  figure listing_hold.rss_peak "$([ $state = killed ] && echo killed || calc "$(kv "$f" server_rss_max_kib) / 1024" 1)" MiB \
    "highest sampled $(calc "$(kv "$f" server_rss_max_kib) / 1024" 1) MiB, VmHWM ${hwm:+$(calc "$hwm / 1024" 1)}${hwm:-?} MiB; after one listing $(calc "$base / 1024" 1) MiB; aim < 300"
  figure listing_hold.rss_after_10s "$([ $state = killed ] && echo killed || calc "$(kv "$f" server_rss_after_kib) / 1024" 1)" MiB \
    "10 s after the 500 closed; aim < 50"
  stop_share
}

# Headers of one GET, lower-cased name: value lines.
head_value() { # header file, name
  awk -F': *' -v n="$2" 'tolower($1) == n { sub(/\r$/, "", $2); print $2; exit }' "$1"
}

# The whole-tree listing with and without gzip: bytes on the wire, the server's CPU per
# listing, and the time, the first listing after a change apart from the ones that follow.
bench_listing_gzip() {
  header "the 100,000-file listing with and without Accept-Encoding: gzip, $PAIRS alternated pairs of $GZIP_LISTINGS listings"
  local tree=$WORK/tree100k
  make_tree "$tree" 1000 100
  start_share "$tree/tree"
  local url="http://127.0.0.1:$SHARE_PORT/api/files" plain=$RUN/listing-identity.json
  local packed=$RUN/listing-gzip.body enc etag
  curl -s -D "$RUN/listing-identity.head" -o "$plain" "$url"
  curl -s -H 'Accept-Encoding: gzip' -D "$RUN/listing-gzip.head" -o "$packed" "$url"
  enc=$(head_value "$RUN/listing-gzip.head" content-encoding)
  etag=$(head_value "$RUN/listing-gzip.head" etag)
  if [ "$enc" = gzip ]; then
    if gzip -dc "$packed" | cmp -s - "$plain"; then
      say "  the gzip listing decodes to the identity listing, byte for byte"
    else
      say "  the gzip listing DIFFERS from the identity listing once decoded"
    fi
  else
    say "  the server does not compress the listing (Content-Encoding \"${enc:-none}\"): both columns are identity"
  fi
  if [ -n "$etag" ]; then
    local revalidated
    revalidated=$(curl -s -o /dev/null -H 'Accept-Encoding: gzip' -H "If-None-Match: $etag" \
      -w '%{http_code} %{size_download}' "$url" || true)
    say "  ETag $etag; If-None-Match with it gets status ${revalidated% *}, ${revalidated#* } bytes of body"
  else
    say "  no ETag on the listing"
  fi
  local -A first=() rest=() bytes=() cpu=()
  local i mode j
  for ((i = 1; i <= PAIRS; i++)); do
    for mode in identity gzip; do
      local accept=() c0 c1 t size code
      [ $mode = gzip ] && accept=(-H 'Accept-Encoding: gzip')
      # A change first, so that the first listing is built anew whatever the server keeps.
      curl -s -o /dev/null -X POST -H 'Content-Type: application/json' \
        -d "{\"path\":\"bench-gzip-$mode-$i\"}" "http://127.0.0.1:$SHARE_PORT/api/mkdir" || true
      c0=$(cpu_ticks "$SHARE_PID")
      for ((j = 1; j <= GZIP_LISTINGS; j++)); do
        read -r t size code < <(curl -s -o /dev/null "${accept[@]}" \
          -w '%{time_total} %{size_download} %{size_header} %{http_code}\n' "$url" |
          awk '{ print $1, $2 + $3, $4 }' || true)
        [ "$code" = 200 ] || say "  $mode listing: status $code"
        if [ "$j" -eq 1 ]; then first[$mode]+="$t "; else rest[$mode]+="$t "; fi
      done
      c1=$(cpu_ticks "$SHARE_PID")
      bytes[$mode]=$size
      cpu[$mode]+="$(calc "($c1 - $c0) * 1000 / $HZ / $GZIP_LISTINGS" 1) "
    done
    say "  pair $i: identity first $(echo "${first[identity]}" | awk '{ print $NF }') s, CPU $(echo "${cpu[identity]}" | awk '{ print $NF }') ms/listing; gzip first $(echo "${first[gzip]}" | awk '{ print $NF }') s, CPU $(echo "${cpu[gzip]}" | awk '{ print $NF }') ms/listing"
  done
  local m
  for mode in identity gzip; do
    m=$(echo "${first[$mode]}" | tr ' ' '\n' | grep . | median)
    figure "listing_gzip.$mode.bytes" "${bytes[$mode]}" bytes "on the wire, head included"
    figure "listing_gzip.$mode.after_change" "$m" s "the first listing after a POST /api/mkdir"
    figure "listing_gzip.$mode.repeat" "$(echo "${rest[$mode]}" | tr ' ' '\n' | grep . | median)" s \
      "the $((GZIP_LISTINGS - 1)) listings after it, nothing changed"
    figure "listing_gzip.$mode.server_cpu" "$(echo "${cpu[$mode]}" | tr ' ' '\n' | grep . | median)" ms/listing \
      "user + system over the $GZIP_LISTINGS"
  done
  figure listing_gzip.bytes_ratio "$(calc "${bytes[gzip]} / ${bytes[identity]}" 3)" x "gzip over identity"
  stop_share
  rm -rf "$tree"/tree/bench-gzip-*
}

# 20 clients that refetch the whole listing on every "refresh", as the page does: one change
# sets all of them off at once.
bench_refresh_storm() {
  header "refresh storm: 20 live-update clients refetch the listing of 20,000 files on each refresh, $PAIRS runs of 2 rounds"
  local tree=$WORK/tree20k
  make_tree "$tree" 200 100
  start_share "$tree/tree"
  local url="http://127.0.0.1:$SHARE_PORT/api/files" heads=$RUN/storm-listing.head
  curl -s -o /dev/null -D "$heads" -H 'Accept-Encoding: gzip' "$url"
  say "  the server offers: gzip \"$(head_value "$heads" content-encoding)\", ETag \"$(head_value "$heads" etag)\" (empty: not offered; the variants are then alike)"
  say "  each round: POST /api/mkdir of a new folder (change), then of the same folder again (refresh, nothing changed)"
  local i variant
  local -A figs=()
  for ((i = 1; i <= PAIRS; i++)); do
    for variant in alone:0:0:1 plain:0:0:20 gzip:1:0:20 gzip-etag:1:1:20; do
      local name gz et n out
      IFS=: read -r name gz et n <<<"$variant"
      out=$RUN/storm-$name-$i.txt
      "$BIN/pelmar_bench_client" storm --port "$SHARE_PORT" --clients "$n" --sources "$n" \
        --rounds 2 --gzip "$gz" --etag "$et" --tag "$name-$i" --hold 0.3 >"$out" 2>&1 || true
      figs[$name.change_bytes]+="$(kv "$out" round1_bytes) " figs[$name.change_ms]+="$(kv "$out" round1_last_ms) "
      figs[$name.same_bytes]+="$(kv "$out" round2_bytes) " figs[$name.same_ms]+="$(kv "$out" round2_last_ms) "
      figs[$name.missing]+="$(($(kvn "$out" round1_missing) + $(kvn "$out" round2_missing) + $(kvn "$out" round1_failed) + $(kvn "$out" round2_failed))) "
      [ "$i" -eq 1 ] && say "  $name: $(kv "$out" opened) of $n clients, first listing $(kv "$out" first_listing_bytes) bytes; change: $(kv "$out" round1_status_200) x 200, $(kv "$out" round1_status_304) x 304; same: $(kv "$out" round2_status_200) x 200, $(kv "$out" round2_status_304) x 304"
      grep '^error=' "$out" | sed "s/^/  $name /" | tee -a "$REPORT" || true
    done
  done
  local med
  med() { echo "${figs[$1]}" | tr ' ' '\n' | grep . | median; }
  kib() { calc "$(med "$1") / 1024" 1; }
  for variant in plain gzip gzip-etag; do
    figure "storm.$variant.change_bytes" "$(kib "$variant.change_bytes")" KiB \
      "sent to the 20 after one change; one client alone $(kib alone.change_bytes) KiB"
    figure "storm.$variant.change_last" "$(med "$variant.change_ms")" ms \
      "until the last has its listing; one client alone $(med alone.change_ms) ms"
    figure "storm.$variant.same_bytes" "$(kib "$variant.same_bytes")" KiB \
      "after a refresh with nothing changed"
    figure "storm.$variant.same_last" "$(med "$variant.same_ms")" ms \
      "one client alone $(med alone.same_ms) ms; missing or failed over all rounds: $(echo "${figs[$variant.missing]}" | awk '{ for (i = 1; i <= NF; i++) n += $i } END { print n + 0 }')"
  done
  stop_share
  rm -rf "$tree"/tree/bench-storm-*
}

# The same figures for pelmar_share.exe under wine and for the Linux build, alternated on the
# same data. Wine's own layers cost much: the figures only show that nothing is
# pathologically slow in the Windows build.
bench_wine() {
  local exe=${PELMAR_SHARE_EXE:-$ROOT/build/windows/bin/pelmar_share.exe}
  header "pelmar_share.exe under wine beside the Linux build, $PAIRS alternated pairs"
  if [ ! -f "$exe" ]; then
    say "  skipped: no $exe (cmake --preset windows && cmake --build --preset windows --target pelmar_share)"
    return 0
  fi
  say "  Windows program $exe"
  make_random "$FILES/big-1g.bin" 1024
  make_random "$FILES/f-4m.bin" 4
  make_tree "$WORK/tree100k" 1000 100
  local linux=$SHARE_BIN up=$WORK/uploads kind i
  local -A figures=()
  for ((i = 1; i <= PAIRS; i++)); do
    for kind in linux wine; do
      if [ "$kind" = wine ]; then SHARE_BIN=$exe; else SHARE_BIN=$linux; fi
      local t bytes code line
      start_share "$FILES"
      fetch "http://127.0.0.1:$SHARE_PORT/api/download?path=big-1g.bin" >/dev/null
      read -r t bytes code < <(fetch "http://127.0.0.1:$SHARE_PORT/api/download?path=big-1g.bin")
      [ "$code" = 200 ] && [ "$bytes" -eq $GIB ] || say "  $kind download: status $code, $bytes bytes"
      figures[$kind.download]+="$(calc "$bytes / $t / 1048576" 1) "
      read -r rps p99 errors non2xx _ < <(run_wrk "http://127.0.0.1:$SHARE_PORT/api/download?path=f-4m.bin" "wine-$kind-$i")
      figures[$kind.wrk]+="$rps " figures[$kind.p99]+="$p99 "
      [ "$errors" = 0 ] && [ "$non2xx" = 0 ] || say "  $kind wrk: $errors socket errors, $non2xx not 2xx"
      stop_share
      rm -rf "$up" && mkdir -p "$up"
      start_share "$up"
      read -r t bytes code < <(upload "$SHARE_PORT" big.bin "$FILES/big-1g.bin")
      [ "$code" = 200 ] || say "  $kind upload: status $code after ${t}s, $bytes bytes sent"
      figures[$kind.upload]+="$(calc "$bytes / $t / 1048576" 1) "
      stop_share
      rm -rf "$up"
      start_share "$WORK/tree100k/tree"
      fetch "http://127.0.0.1:$SHARE_PORT/api/files" >/dev/null
      read -r t bytes code < <(fetch "http://127.0.0.1:$SHARE_PORT/api/files")
      [ "$code" = 200 ] || say "  $kind listing: status $code"
      figures[$kind.listing]+="$t "
      stop_share
      line="  pair $i, $kind:"
      say "$line download $(echo "${figures[$kind.download]}" | awk '{ print $NF }') MiB/s," \
        "64 connections $(echo "${figures[$kind.wrk]}" | awk '{ print $NF }') req/s" \
        "(p99 $(echo "${figures[$kind.p99]}" | awk '{ print $NF }') ms)," \
        "upload $(echo "${figures[$kind.upload]}" | awk '{ print $NF }') MiB/s," \
        "listing $(echo "${figures[$kind.listing]}" | awk '{ print $NF }') s"
    done
  done
  SHARE_BIN=$linux
  local what
  for what in download:MiB/s wrk:req/s p99:ms upload:MiB/s listing:s; do
    local name=${what%%:*} unit=${what#*:} w l
    w=$(echo "${figures[wine.$name]}" | tr ' ' '\n' | grep . | median)
    l=$(echo "${figures[linux.$name]}" | tr ' ' '\n' | grep . | median)
    figure "wine.$name" "$w" "$unit" "Linux build $l $unit"
  done
}

say "pelmar_share benchmarks, $(date -u '+%Y-%m-%d %H:%M:%S UTC'), $(nproc) cores, commit $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
say "program $SHARE_BIN"
say "data in $WORK; raw outputs in $RUN"
for name in "${selected[@]}"; do
  "bench_${name//-/_}"
done
say ""
say "report: $REPORT"
