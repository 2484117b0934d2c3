#!/usr/bin/env bash
# check-install.sh BUILD SOURCE: installs into a temporary prefix and checks what it
# holds, validates the desktop entries and AppStream files, builds the Debian package
# and compares its files with the install, and runs the installed sweeper once under a
# private Xvfb and HOME: its window shows, File > Exit closes it and the settings are saved.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
display=:$((70 + RANDOM % 19))
cleanup() {
  [ -n "${app:-}" ] && kill "$app" 2>/dev/null || true
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
(cd "$work/prefix" && find . -type f | sed 's|^\./||' | sort) >"$work/installed.txt"
diff -u "$source/tests/install/expected-files.txt" "$work/installed.txt" || fail "the install holds other files"
echo "ok: the install holds exactly the expected files"

desktop-file-validate "$work"/prefix/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net "$work"/prefix/share/metainfo/*.xml >"$work/appstream.log" 2>&1 \
  || { cat "$work/appstream.log"; fail "appstreamcli validate"; }
echo "ok: desktop entries and AppStream metadata validate"

(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack"
deb=$(ls "$build"/quarrow_*.deb | tail -n 1)
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | sort >"$work/packaged.txt"
diff -u "$work/installed.txt" "$work/packaged.txt" || fail "the package's files differ from the install"
dpkg-deb -f "$deb" Depends | grep -q "libqt6widgets6" || fail "no computed dependencies"
echo "ok: the package holds the installed files; depends on: $(dpkg-deb -f "$deb" Depends)"

# Every manual page's footer names the version, as the package does.
version=$(dpkg-deb -f "$deb" Version)
for page in "$work"/prefix/share/man/man1/*.1; do
  head -n 1 "$page" | grep -q "\"Quarrow $version\"" || fail "$(basename "$page")'s footer does not name Quarrow $version"
done
echo "ok: the manual pages name Quarrow $version"

# The installed sweeper: shows its window, closes by File > Exit, saves its settings.
mkdir -m 700 "$work/home" "$work/runtime"
Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
env -i PATH=/usr/bin:/bin DISPLAY="$display" HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
  "$work/prefix/bin/quarrow" >"$work/quarrow.log" 2>&1 &
app=$!
window=$(DISPLAY=$display timeout 20 xdotool search --sync --onlyvisible --name '^Quarrow$' | head -n 1) \
  || fail "the window did not show"
sleep 2 # the splash goes after 1.7 s
DISPLAY=$display xdotool mousemove --window "$window" 300 200 click 1
sleep 0.3
DISPLAY=$display xdotool key --window "$window" alt+f
sleep 0.3
DISPLAY=$display xdotool key x
for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the window did not close"
wait "$app" || fail "exit code $?"
app=
grep -q '"WinW"=dword:' "$work/home/.config/Tarnwick Software/registry" || fail "the settings were not saved"
echo "ok: the installed sweeper showed its window, closed by File > Exit and saved its settings"
echo "1 passed, 0 failed"
