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
trap '"$top/build/tests/qr-dovecot" stop "$work/dovecot" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

have_floor=0
if [ -f "$floor_src" ]; then
  cc -O2 -o "$work/floor_seq" "$floor_src" && have_floor=1
fi
port=$(taskset -c 0 "$top/build/tests/qr-dovecot" start "$work/dovecot" "$messages" 1000 40000)
# The first session moves new/ to cur/ and builds the index: not part of any figure.
taskset -c 0 "$top/build/bench/pop3bench" fill 127.0.0.1 "$port" tester secret >/dev/null

for i in $(seq "$runs"); do
  if [ "$have_floor" = 1 ]; then
    taskset -c 0 "$work/floor_seq" -h 127.0.0.1 -p "$port" -u tester -w secret | tail -n 1 | sed 's/^/floor: /'
  fi
  taskset -c 0 "$top/build/bench/pop3bench" fill 127.0.0.1 "$port" tester secret
done
