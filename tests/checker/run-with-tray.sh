#!/usr/bin/env bash
# run-with-tray.sh PROGRAM [ARGS...]: runs a test program under a private Xvfb with a
# notification-area host (trayer), so the checker's icon has a real tray.
set -euo pipefail
display=:$((100 + RANDOM % 50))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "${tray:-}" "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
DISPLAY=$display trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray=$!
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb "$@"
