#!/usr/bin/env bash
# The fill with the window shown against the bare fill and the protocol floor: a
# private Dovecot with MESSAGES messages (10,000 by default; 100000 for the large
# list), then pop3bench fill, floor_pipelined and guifill alternately, RUNS times each
# (3), all pinned to CPU 0 (offscreen platform). Prints each run, then the medians,
# the window's ratio to floor_pipelined, and its peak memory against the header
# bytes (the whole process, and the growth from the window's start to the peak). Needs a build and the yardsticks beside the repository (../shared/bench).
# LEARNED=FILE gives the window a learned filter's database (a copy of FILE, such as a
# Learned.db that qrlearn taught): its rows are scored and marked as they come, and the
# pause from the fill's end to the marks is printed for each run, with its median.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
yard=${YARDSTICKS:-$top/../shared/bench}
runs=${RUNS:-3}
messages=${MESSAGES:-10000}
learned=${LEARNED:-}
if [[ -n $learned && ! -r $learned ]]; then
  echo "no learned filter's database at $learned" >&2
  exit 1
fi
work=$(mktemp -d)
chmod 755 "$work"
trap '"$top/build/tests/qr-dovecot" stop "$work/dovecot" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cc -O2 -o "$work/floor_pipelined" "$yard/floor_pipelined.c"
port=$(taskset -c 0 "$top/build/tests/qr-dovecot" start "$work/dovecot" "$messages" 1000 40000)
taskset -c 0 "$top/build/bench/pop3bench" fill 127.0.0.1 "$port" tester secret >/dev/null # Dovecot indexes
window=() floor=() pause=() memory="" growth="" marked=""
for _ in $(seq "$runs"); do
  taskset -c 0 "$top/build/bench/pop3bench" fill 127.0.0.1 "$port" tester secret
  start=$(date +%s.%N)
  taskset -c 0 "$work/floor_pipelined" -h 127.0.0.1 -p "$port" -u tester -w secret >/dev/null
  floor+=("$(echo "$(date +%s.%N) - $start" | bc)")
  echo "floor_pipelined: ${floor[-1]} s"
  line=$(QT_QPA_PLATFORM=offscreen taskset -c 0 "$top/build/bench/guifill" 127.0.0.1 "$port" tester secret ${learned:+"$learned"})
  echo "$line"
  if [[ -n $learned ]]; then
    pause+=("$(echo "$line" | sed -n "s/.*from the fill's end to the marks \([0-9.]*\) ms.*/\1/p")")
    marked=$(echo "$line" | sed -n "s/.* ms, \([0-9]*\) row(s) marked.*/\1/p")
  fi
  window+=("$(echo "$line" | sed -n 's/.* in \([0-9.]*\) s.*/\1/p')")
  memory=$(echo "$line" | sed -n 's/.*peak RSS [0-9.]* MB (\([0-9.]*\)x the header bytes).*/\1/p')
  growth=$(echo "$line" | sed -n 's/.*growth [0-9.]* MB (\([0-9.]*\)x the header bytes).*/\1/p')
done
source "$top/bench/median.sh"
w=$(median "${window[@]}")
f=$(median "${floor[@]}")
echo "$messages messages, median of $runs: window $w s, floor_pipelined $f s, ratio $(echo "scale=2; $w / $f" | bc);" \
  "window peak memory ${memory}x the header bytes (growth from its start ${growth}x)"
if [[ -n $learned ]]; then
  echo "from the fill's end to the marks, median of $runs: $(median "${pause[@]}") ms ($marked rows marked)"
fi
