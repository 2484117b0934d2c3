#!/usr/bin/env bash
# Runs a test program (with its arguments) as an ordinary user: as it is when not
# root, else as "nobody" through setpriv with a private home. Exits 77 (skipped) when
# root cannot hand the program to nobody (no setpriv, or a build folder nobody can read).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
  echo "setpriv or the user nobody is missing: skipped"
  exit 77
fi
group=$(id -gn nobody)
as_nobody=(setpriv --reuid=nobody --regid="$group" --clear-groups)
if ! "${as_nobody[@]}" test -x "$1"; then
  echo "nobody cannot run $1: skipped"
  exit 77
fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chown nobody "$home"
chmod 700 "$home"
"${as_nobody[@]}" env HOME="$home" XDG_RUNTIME_DIR="$home" XDG_CONFIG_HOME="$home/config" \
  XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" TMPDIR="$home" QT_QPA_PLATFORM=offscreen "$@"
