#!/usr/bin/env bash
# The sweep benchmark: pop3bench sweep of COUNT messages (1,000 by default) of a fresh
# private Dovecot each run, at loopback and through the latency proxy at RTT_MS (20 ms),
# without and with the swept-mail bin, pipelined (64 ahead) and one command at a time
# (WINDOWS="64 1", DISTANCES="near far"); RUNS runs each (3), medians printed. Needs a
# build and ../shared/bench.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
yard=${YARDSTICKS:-$top/../shared/bench}
runs=${RUNS:-3}
rtt=${RTT_MS:-20}
count=${COUNT:-1000}
windows=${WINDOWS:-64 1}
distances=${DISTANCES:-near far}
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  "$top/build/tests/qr-dovecot" stop "$work/dovecot" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$top/bench/median.sh"

# One timed sweep: DISTANCE (near|far) BIN (yes|no) WINDOW; prints the seconds. It runs
# in a subshell of its own (its callers take its output), so the latency proxy it
# starts is stopped when it ends, whichever way it ends.
sweep_once() (
  local distance=$1 bin=$2 window=$3 port line proxy=
  trap '[ -n "$proxy" ] && kill "$proxy" 2>/dev/null && wait "$proxy" 2>/dev/null; true' EXIT
  "$top/build/tests/qr-dovecot" stop "$work/dovecot" >/dev/null 2>&1 || true
  rm -rf "$work/dovecot" "$work/bin"
  port=$("$top/build/tests/qr-dovecot" start "$work/dovecot" "$count")
  "$top/build/bench/pop3bench" fill 127.0.0.1 "$port" tester secret >/dev/null # Dovecot indexes
  # The mailbox on the disk, as a real server's is: else the bin's sync writes it out
  # in the timed sweep, and the QUIT of a sweep without the bin deletes files that
  # never reached the disk.
  sync -f "$work/dovecot"
  if [ "$distance" = far ]; then
    far=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    python3 "$yard/latency_proxy.py" --listen "127.0.0.1:$far" --to "127.0.0.1:$port" --rtt-ms "$rtt" \
      >"$work/proxy.out" 2>&1 &
    proxy=$!
    # It says "listening" once it is (Python may take seconds to start on a busy machine).
    for _ in $(seq 200); do grep -q listening "$work/proxy.out" && break; sleep 0.05; done
    port=$far
  fi
  local env=(POP3BENCH_WINDOW="$window")
  [ "$bin" = yes ] && env+=(POP3BENCH_BIN="$work/bin")
  line=$(env "${env[@]}" "$top/build/bench/pop3bench" sweep 127.0.0.1 "$port" tester secret "$count")
  echo "$line" >&2
  echo "$line" | sed -n 's/.* in \([0-9.]*\) s.*/\1/p'
)

for distance in $distances; do
  for bin in no yes; do
    for window in $windows; do
      times=()
      for _ in $(seq "$runs"); do times+=("$(sweep_once "$distance" "$bin" "$window")"); done
      label=$([ "$distance" = near ] && echo loopback || echo "${rtt} ms")
      echo "$label, bin $bin, window $window: median of $runs: $(median "${times[@]}") s for $count messages"
    done
  done
done
