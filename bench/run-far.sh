#!/usr/bin/env bash
# The fill at internet distance: a private Dovecot with MESSAGES (10,000) messages behind
# the latency proxy at RTT_MS (20 ms) round trip; pop3bench fill and floor_pipelined with
# every command in flight (FLOOR_WINDOW, all the messages) through the same proxy,
# alternately, RUNS (5) times each; prints the medians and the ratio. Needs a build and
# the yardsticks beside the repository (../shared/bench).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
yard=${YARDSTICKS:-$top/../shared/bench}
runs=${RUNS:-5}
rtt=${RTT_MS:-20}
messages=${MESSAGES:-10000}
floor_window=${FLOOR_WINDOW:-$messages}
work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  [ -n "${proxy:-}" ] && kill "$proxy" 2>/dev/null || true
  "$top/build/tests/qr-dovecot" stop "$work/dovecot" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
cc -O2 -o "$work/floor_pipelined" "$yard/floor_pipelined.c"
port=$("$top/build/tests/qr-dovecot" start "$work/dovecot" "$messages")
"$work/floor_pipelined" -h 127.0.0.1 -p "$port" -u tester -w secret >/dev/null # Dovecot indexes
far=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$yard/latency_proxy.py" --listen "127.0.0.1:$far" --to "127.0.0.1:$port" --rtt-ms "$rtt" >"$work/proxy.out" 2>&1 &
proxy=$!
# It says "listening" once it is (Python may take seconds to start on a busy machine).
for _ in $(seq 200); do grep -q listening "$work/proxy.out" && break; sleep 0.05; done
fill=() floor=()
for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  "$work/floor_pipelined" -W "$floor_window" -h 127.0.0.1 -p "$far" -u tester -w secret >/dev/null
  floor+=("$(echo "$(date +%s.%N) - $start" | bc)")
  line=$("$top/build/bench/pop3bench" fill 127.0.0.1 "$far" tester secret)
  echo "$line (floor ${floor[-1]} s)"
  fill+=("$(echo "$line" | sed -n 's/.* in \([0-9.]*\) s.*/\1/p')")
done
source "$top/bench/median.sh"
f=$(median "${fill[@]}")
p=$(median "${floor[@]}")
echo "$messages messages at ${rtt} ms: median of $runs: fill $f s, floor_pipelined -W $floor_window $p s, ratio $(echo "scale=2; $f / $p" | bc)"
