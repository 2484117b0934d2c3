#!/usr/bin/env bash
# The retrieval benchmark: a private Dovecot holding a message with a 50 MB and one
# with a 100 MB base64 attachment; the client and the floor client (floor_seq -r)
# alternately, three times each, all pinned to CPU 0. Needs a build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
floor_src=${FLOOR_SRC:-$top/../shared/bench/floor_seq.c}
runs=${RUNS:-3}
work=$(mktemp -d)
chmod 755 "$work" # the mail user of a Dovecot started as root must reach the mailbox
trap '"$top/build/tests/qr-dovecot" stop "$work/dovecot" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cc -O2 -o "$work/floor_seq" "$floor_src"
port=$(taskset -c 0 "$top/build/tests/qr-dovecot" start "$work/dovecot" 0)
"$top/build/tests/qr-dovecot" add "$work/dovecot" $((37 * 1024 * 1024))  # about 50 MB once encoded
"$top/build/tests/qr-dovecot" add "$work/dovecot" $((75 * 1024 * 1024))  # about 100 MB
mkdir -p "$work/files"
# The first session indexes the new messages.
taskset -c 0 "$work/floor_seq" -h 127.0.0.1 -p "$port" -u tester -w secret -r 1 >/dev/null

for n in 1 2; do
  for i in $(seq "$runs"); do
    taskset -c 0 "$work/floor_seq" -h 127.0.0.1 -p "$port" -u tester -w secret -r "$n" | sed 's/^/floor: /'
    rm -f "$work/files/"*
    taskset -c 0 "$top/build/bench/pop3bench" retr 127.0.0.1 "$port" tester secret "$n" "$work/files"
  done
done
