#!/usr/bin/env bash
# The fill with the window shown against the bare fill: a private Dovecot with
# 10,000 messages, guifill and pop3bench fill alternately, three times each, all
# pinned to CPU 0 (offscreen platform). Needs a build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
work=$(mktemp -d)
chmod 755 "$work"
trap '"$top/build/tests/qr-dovecot" stop "$work/dovecot" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
port=$(taskset -c 0 "$top/build/tests/qr-dovecot" start "$work/dovecot" "${MESSAGES:-10000}" 1000 40000)
taskset -c 0 "$top/build/bench/pop3bench" fill 127.0.0.1 "$port" tester secret >/dev/null
for i in $(seq "$runs"); do
  taskset -c 0 "$top/build/bench/pop3bench" fill 127.0.0.1 "$port" tester secret
  QT_QPA_PLATFORM=offscreen taskset -c 0 "$top/build/bench/guifill" 127.0.0.1 "$port" tester secret
done
