#!/usr/bin/env bash
# All accounts at internet distance: four private Dovecots of 1,000 messages each,
# each behind its own latency proxy at 20 ms round trip; allfill times one account's
# fill alone against all four at once. Needs a build and the yardsticks beside the
# repository (../shared/bench).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
yard=${YARDSTICKS:-$top/../shared/bench}
runs=${RUNS:-3}
rtt=${RTT_MS:-20}
accounts=${ACCOUNTS:-4}
messages=${MESSAGES:-1000}
work=$(mktemp -d)
chmod 755 "$work"
proxies=()
cleanup() {
  for p in "${proxies[@]}"; do kill "$p" 2>/dev/null || true; done
  for i in $(seq "$accounts"); do "$top/build/tests/qr-dovecot" stop "$work/dovecot$i" >/dev/null 2>&1 || true; done
  rm -rf "$work"
}
trap cleanup EXIT
ports=()
for i in $(seq "$accounts"); do
  port=$("$top/build/tests/qr-dovecot" start "$work/dovecot$i" "$messages")
  far=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  python3 "$yard/latency_proxy.py" --listen "127.0.0.1:$far" --to "127.0.0.1:$port" --rtt-ms "$rtt" >/dev/null 2>&1 &
  proxies+=($!)
  ports+=("$far")
done
sleep 1
"$top/build/bench/allfill" "$runs" "${ports[@]}"
