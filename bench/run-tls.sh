#!/usr/bin/env bash
# The cost of TLS: a private Dovecot with 10,000 messages (bodies of 1-40 KB) and a
# certificate of a private authority; the fill in clear text, over POP3S and over
# STARTTLS timed alternately, three times each, everything pinned to CPU 0; then the
# peak memory of retrieving a 50 MB and a 200 MB message over POP3S. Needs a build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
messages=${MESSAGES:-10000}
runs=${RUNS:-3}
work=$(mktemp -d)
chmod 755 "$work" # the mail user of a Dovecot started as root must reach the mailbox
trap '"$top/build/tests/qr-dovecot" stop "$work/dovecot" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

read -r port tls_port authority < <(taskset -c 0 "$top/build/tests/qr-dovecot" start-tls "$work/dovecot" "$messages" 1000 40000)
bench=$top/build/bench/pop3bench
# The first session moves new/ to cur/ and builds the index: not part of any figure.
taskset -c 0 "$bench" fill 127.0.0.1 "$port" tester secret >/dev/null

fill() { # SECURITY PORT
  POP3BENCH_SECURITY=$1 POP3BENCH_CA=$authority taskset -c 0 "$bench" fill localhost "$2" tester secret |
    sed -n 's/.* in \([0-9.]*\) s.*/\1/p'
}
plain=() tls=() starttls=()
for i in $(seq "$runs"); do
  plain+=("$(fill none "$port")")
  tls+=("$(fill tls "$tls_port")")
  starttls+=("$(fill starttls "$port")")
  echo "run $i: clear ${plain[-1]} s, POP3S ${tls[-1]} s, STARTTLS ${starttls[-1]} s"
done
source "$top/bench/median.sh"
p=$(median "${plain[@]}") t=$(median "${tls[@]}") s=$(median "${starttls[@]}")
echo "median of $runs, $messages messages: clear $p s, POP3S $t s (ratio $(awk -v a="$t" -v b="$p" 'BEGIN { printf "%.2f", a / b }')), STARTTLS $s s (ratio $(awk -v a="$s" -v b="$p" 'BEGIN { printf "%.2f", a / b }'))"

if [ "${RETR:-1}" = 1 ]; then
  "$top/build/tests/qr-dovecot" add "$work/dovecot" $((37 * 1024 * 1024))   # about 50 MB once encoded
  "$top/build/tests/qr-dovecot" add "$work/dovecot" $((150 * 1024 * 1024))  # about 200 MB
  mkdir -p "$work/files"
  for n in $((messages + 1)) $((messages + 2)); do
    rm -f "$work/files/"*
    POP3BENCH_SECURITY=tls POP3BENCH_CA=$authority taskset -c 0 "$bench" retr localhost "$tls_port" tester secret "$n" "$work/files" |
      sed 's/^/POP3S /'
    rm -f "$work/files/"*
    taskset -c 0 "$bench" retr 127.0.0.1 "$port" tester secret "$n" "$work/files" | sed 's/^/clear /'
  done
fi
