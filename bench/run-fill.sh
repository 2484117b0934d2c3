#!/usr/bin/env bash
# The fill benchmark: a private Dovecot with 10,000 messages (bodies of 1-40 KB), the
# client and the sequential floor (../shared/bench/floor_seq.c) timed alternately,
# three times each, everything pinned to CPU 0. Needs a build (scripts/test or
# scripts/run).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
floor_src=${FLOOR_SRC:-$top/../shared/bench/floor_seq.c}
messages=${MESSAGES:-10000}
runs=${RUNS:-3}
work=$(mktemp -d)
chmod 755 "$work" # the mail user of a Dovecot started as root must reach the mailbox
trap '"$top/build/tests/qr-dovecot" stop "$work/dovecot" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

have_floor=0
if [ -f "$floor_src" ]; then
  cc -O2 -o "$work/floor_seq" "$floor_src" && have_floor=1
fi
port=$(taskset -c 0 "$top/build/tests/qr-dovecot" start "$work/dovecot" "$messages" 1000 40000)
# The first session moves new/ to cur/ and builds the index: not part of any figure.
taskset -c 0 "$top/build/bench/pop3bench" fill 127.0.0.1 "$port" tester secret >/dev/null

floors=() fills=()
for i in $(seq "$runs"); do
  if [ "$have_floor" = 1 ]; then
    line=$(taskset -c 0 "$work/floor_seq" -h 127.0.0.1 -p "$port" -u tester -w secret | tail -n 1)
    echo "floor: $line"
    floors+=("$(sed -n 's/.*secs=\([0-9.]*\).*/\1/p' <<<"$line")")
  fi
  line=$(taskset -c 0 "$top/build/bench/pop3bench" fill 127.0.0.1 "$port" tester secret)
  echo "$line"
  fills+=("$(sed -n 's/.* in \([0-9.]*\) s.*/\1/p' <<<"$line")")
done

source "$top/bench/median.sh"
fill=$(median "${fills[@]}")
if [ "$have_floor" = 1 ]; then
  floor=$(median "${floors[@]}")
  echo "median of $runs: fill $fill s, floor $floor s, ratio $(awk -v a="$fill" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')"
else
  echo "median of $runs: fill $fill s (no floor client found at $floor_src)"
fi
