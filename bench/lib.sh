# The build and the helpers that every benchmark script shares; sourced, never run.
#
# Environment:
#   PELMAR_BENCH_BUILD  the one build tree of the benchmarks (default build/bench, a Release
#                       build of the bench preset; configured and built when needed)

BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BUILD=$(realpath -m "${PELMAR_BENCH_BUILD:-$BENCH_ROOT/build/bench}")
BENCH_BIN=$BENCH_BUILD/bin
export LC_ALL=C

# Builds the targets in the benchmarks' tree, configuring it first when it is new; on a
# failure, shows the end of the log and exits.
bench_build() { # log name, targets...
  local log=$BENCH_BUILD/$1.log
  shift
  if [ ! -f "$BENCH_BUILD/CMakeCache.txt" ]; then
    cmake -S "$BENCH_ROOT" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DPELMAR_BUILD_TESTS=OFF -DPELMAR_BUILD_BENCH=ON -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
      >/dev/null
  fi
  if ! cmake --build "$BENCH_BUILD" --target "$@" -j2 >"$log" 2>&1; then
    tail -30 "$log" >&2
    echo "build failed; see $log" >&2
    exit 1
  fi
}

# Waits until the first line of the file matches the extended regex.
wait_for_line() { # file, regex, seconds
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    if [ -s "$1" ] && head -1 "$1" | grep -Eq "$2"; then return 0; fi
    sleep 0.05
  done
  return 1
}

# The port of the address that pelmar_share printed first in its output file; fails when it
# printed none within 15 s.
share_port() { # output file
  wait_for_line "$1" '^http://[0-9.]+:[0-9]+' 15 || return 1
  head -1 "$1" | sed -E 's|^http://[0-9.]+:([0-9]+).*|\1|'
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
