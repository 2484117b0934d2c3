#!/usr/bin/env bash
# The fill over POP3S against the C TLS floor (floor_pipelined built with -DFLOOR_TLS:
# the same TOP/LIST pairs with up to 64 in flight, no certificate check): a private
# Dovecot with 10,000 messages, both clients alternately, everything pinned to CPU 0
# (PIN=0: the server on CPU 0, the clients wherever the system puts them). Our figure
# is the fill as pop3bench times it (connect, handshake, log-in, fill, log-out), the
# floor's its whole run. Needs a build, libssl-dev and the yardsticks beside the
# repository (../shared/bench).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
yard=${YARDSTICKS:-$top/../shared/bench}
messages=${MESSAGES:-10000}
runs=${RUNS:-5}
pin=(taskset -c 0)
[ "${PIN:-1}" = 0 ] && pin=()
work=$(mktemp -d)
chmod 755 "$work"
trap '"$top/build/tests/qr-dovecot" stop "$work/dovecot" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
cc -O2 -DFLOOR_TLS -o "$work/floor_tls" "$yard/floor_pipelined.c" -lssl -lcrypto
read -r port tls_port authority < <(taskset -c 0 "$top/build/tests/qr-dovecot" start-tls "$work/dovecot" "$messages" 1000 40000)
bench=$top/build/bench/pop3bench
taskset -c 0 "$bench" fill 127.0.0.1 "$port" tester secret >/dev/null # Dovecot indexes
ours=() floor=()
for i in $(seq "$runs"); do
  start=$(date +%s.%N)
  "${pin[@]}" "$work/floor_tls" -S -h 127.0.0.1 -p "$tls_port" -u tester -w secret >/dev/null
  floor+=("$(echo "$(date +%s.%N) - $start" | bc)")
  ours+=("$(POP3BENCH_SECURITY=tls POP3BENCH_CA=$authority "${pin[@]}" "$bench" fill localhost "$tls_port" tester secret |
    sed -n 's/.* in \([0-9.]*\) s.*/\1/p')")
  echo "run $i: POP3S fill ${ours[-1]} s, floor ${floor[-1]} s"
done
source "$top/bench/median.sh"
o=$(median "${ours[@]}") f=$(median "${floor[@]}")
echo "median of $runs, $messages messages over POP3S: fill $o s, C TLS floor $f s, ratio $(awk -v a="$o" -v b="$f" 'BEGIN { printf "%.2f", a / b }')"
