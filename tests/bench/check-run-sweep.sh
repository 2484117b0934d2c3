#!/usr/bin/env bash
# check-run-sweep.sh SOURCE: bench/run-sweep.sh stops every latency proxy it starts.
# It runs on a copy of the script beside stand-ins for Dovecot, pop3bench and the
# proxy (which only waits), then looks for proxies of that copy still running.
set -euo pipefail
source=$1
work=$(mktemp -d)
proxy=$work/yard/latency_proxy.py
cleanup() {
  for pid in $(pgrep -f -- "$proxy"); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$work/tree/bench" "$work/tree/build/tests" "$work/tree/build/bench" "$work/yard"
cp "$source/bench/run-sweep.sh" "$source/bench/median.sh" "$work/tree/bench/"
cat >"$work/tree/build/tests/qr-dovecot" <<'STUB'
#!/usr/bin/env bash
[ "$1" = start ] && echo 1
exit 0
STUB
cat >"$work/tree/build/bench/pop3bench" <<'STUB'
#!/usr/bin/env bash
[ "$1" = sweep ] && echo "swept $6 messages in 0.5 s"
exit 0
STUB
printf 'import time\ntime.sleep(600)\n' >"$proxy"
chmod +x "$work/tree/build/tests/qr-dovecot" "$work/tree/build/bench/pop3bench"
YARDSTICKS=$work/yard RUNS=1 COUNT=5 timeout 120 bash "$work/tree/bench/run-sweep.sh" >"$work/out" 2>&1 \
  || { cat "$work/out"; fail "run-sweep.sh failed"; }
far=$(grep -c '^20 ms, ' "$work/out" || true)
[ "$far" -eq 4 ] || { cat "$work/out"; fail "$far timings through the proxy, not 4"; }
left=$(pgrep -fc -- "$proxy" || true)
[ "$left" -eq 0 ] || fail "$left latency proxies still run after the benchmark"
echo "ok: no latency proxy is left after the benchmark's $far runs through one"
echo "1 passed, 0 failed"
