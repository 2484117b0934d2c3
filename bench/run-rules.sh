#!/usr/bin/env bash
# The rules benchmark: one pass of the friends, the blocklist and the saved filters over
# ROWS messages (10,000), for 1,000 rules in three mixes; RUNS runs each (3), medians
# printed. Needs a build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-3}
rows=${ROWS:-10000}
source "$top/bench/median.sh"
for mix in "1000 0" "900 100" "0 1000"; do
  set -- $mix
  times=()
  for _ in $(seq "$runs"); do
    line=$("$top/build/bench/rulesbench" "$rows" "$1" "$2")
    echo "$line" >&2
    times+=("$(sed -E 's/.* in ([0-9.]+) s.*/\1/' <<<"$line")")
  done
  echo "$rows messages, $1 list entries and $2 filters: median of $runs: $(median "${times[@]}") s"
done
