#!/usr/bin/env bash
# qrlearn against bogofilter, whole processes side by side on the same header blocks:
#  - learning: `qrlearn learn --spam` of the spam folder then `--ham` of the ham folder
#    into a new database, against `bogofilter -s -B` then `-n -B` into a new one;
#  - judging: `qrlearn score` of a folder of 9,000 header blocks (the 3,000 three times)
#    against `bogofilter -t -B` of the same folder, each with what it learned above.
# Runs alternate (qrlearn, bogofilter, qrlearn, ...); RUNS pairs each (7); the medians
# and the ratio of the medians are printed, and the median of the pairs' ratios.
#
# Needs a build (build/cli/qrlearn) and bogofilter (Debian: apt-get install bogofilter),
# and the development corpus: CORPUS names mail-2002.tar.gz (../shared/corpus beside the
# repository by default) or a folder where it is unpacked (ham/, spam/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-7}
corpus=${CORPUS:-$top/../shared/corpus/mail-2002.tar.gz}
qrlearn=${QRLEARN:-$top/build/cli/qrlearn}
source "$top/bench/median.sh"

if ! command -v bogofilter >/dev/null; then
  echo "bogofilter is not installed; on Debian: sudo apt-get install bogofilter" >&2
  exit 1
fi
[[ -x $qrlearn ]] || { echo "no $qrlearn: build first (cmake --build build --target qrlearn)" >&2; exit 1; }
[[ -e $corpus ]] || { echo "no corpus at $corpus: set CORPUS to mail-2002.tar.gz or its unpacked folder" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Settings of their own, so that the user's preferences do not count.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"

if [[ -d $corpus ]]; then
  mail=$corpus
else
  mail=$work/mail
  mkdir -p "$mail"
  tar -xzf "$corpus" -C "$mail"
fi
# Each message up to and including its first empty line.
for kind in spam ham; do
  mkdir -p "$work/$kind"
  perl -e 'for my $in (@ARGV) { open(my $f, "<:raw", $in) or die "$in: $!";
             (my $name = $in) =~ s{.*/}{}; open(my $o, ">:raw", "'"$work/$kind"'/$name") or die;
             while (<$f>) { print $o $_; last if /^\r?\n$/ } }' "$mail/$kind"/*
done
mkdir -p "$work/judge"
for copy in 1 2 3; do
  for kind in spam ham; do
    for file in "$work/$kind"/*; do ln "$file" "$work/judge/$copy-$kind-${file##*/}"; done
  done
done
spamCount=$(ls "$work/spam" | wc -l)
hamCount=$(ls "$work/ham" | wc -l)
judgeCount=$(ls "$work/judge" | wc -l)

# seconds CMD...: the wall time of CMD, its output thrown away; a failure ends the bench.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/stderr" || { echo "failed: $* ($(cat "$work/stderr"))" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}
learnOurs() {
  "$qrlearn" --db "$1/Learned.db" learn --spam "$work/spam" && "$qrlearn" --db "$1/Learned.db" learn --ham "$work/ham"
}
learnPeer() { bogofilter -d "$1" -s -B "$work/spam" && bogofilter -d "$1" -n -B "$work/ham"; }
scoreOurs() { "$qrlearn" --db "$work/ours/Learned.db" score "$work/judge"; }
# bogofilter's status tells its last verdict (0 spam, 1 ham, 2 unsure); 3 is a failure.
scorePeer() { bogofilter -d "$work/peer" -t -B "$work/judge" || (($? < 3)); }

# report WHAT OURS... -- PEER...: the medians, their ratio and the median of the pairs' ratios.
report() {
  local what=$1 ours=() peer=() ratios=() i
  shift
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  peer=("$@")
  for i in "${!ours[@]}"; do ratios+=("$(awk -v a="${ours[$i]}" -v b="${peer[$i]}" 'BEGIN { printf "%.3f", a / b }')"); done
  local mo mp
  mo=$(median "${ours[@]}")
  mp=$(median "${peer[@]}")
  printf '%s: qrlearn %.3f s, bogofilter %.3f s: %.2fx (median of the pairs %.2fx; %d runs)\n' "$what" "$mo" "$mp" \
    "$(awk -v a="$mo" -v b="$mp" 'BEGIN { print a / b }')" "$(median "${ratios[@]}")" "${#ours[@]}"
}

learnOursTimes=() learnPeerTimes=()
for run in $(seq 0 "$runs"); do
  rm -rf "$work/ours" "$work/peer"
  mkdir -p "$work/ours" "$work/peer"
  ours=$(seconds learnOurs "$work/ours")
  peer=$(seconds learnPeer "$work/peer")
  # The first pair warms the caches and is not counted.
  if ((run > 0)); then
    learnOursTimes+=("$ours")
    learnPeerTimes+=("$peer")
    echo "learn run $run: qrlearn $ours s, bogofilter $peer s" >&2
  fi
done
scoreOursTimes=() scorePeerTimes=()
for run in $(seq 0 "$runs"); do
  ours=$(seconds scoreOurs)
  peer=$(seconds scorePeer)
  if ((run > 0)); then
    scoreOursTimes+=("$ours")
    scorePeerTimes+=("$peer")
    echo "score run $run: qrlearn $ours s, bogofilter $peer s" >&2
  fi
done
report "learn $spamCount spam then $hamCount ham header blocks" "${learnOursTimes[@]}" -- "${learnPeerTimes[@]}"
report "score $judgeCount header blocks" "${scoreOursTimes[@]}" -- "${scorePeerTimes[@]}"
