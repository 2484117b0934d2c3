#!/usr/bin/env bash
# run-with-keyring.sh keyring|none|slow PROGRAM [ARGS...]: runs a test program on a
# private session bus that activates no service of the machine. With "keyring" a private
# gnome-keyring-daemon, unlocked with a test password, serves the Secret Service on it;
# with "none" there is no Secret Service at all; with "slow" a Secret Service that never
# answers (QUARROW_FAKE_SECRETS names it) stands for a keyring behind its unlock prompt.
# The program learns which by QUARROW_TEST_KEYRING (1, 0 or slow).
set -euo pipefail
mode=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime" "$work/data"
cat >"$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work/runtime</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
cat >"$work/inner.sh" <<'INNER'
set -euo pipefail
mode=$1
shift
if [ "$mode" = keyring ]; then
  printf 'test keyring password' | timeout 20 gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  export QUARROW_TEST_KEYRING=1
elif [ "$mode" = slow ]; then
  # The service serves until its input closes: held open here, closed after the test.
  mkfifo "$WORK/hold"
  "$QUARROW_FAKE_SECRETS" "$DBUS_SESSION_BUS_ADDRESS" <"$WORK/hold" >"$WORK/fake.out" &
  exec 9>"$WORK/hold"
  for _ in $(seq 100); do grep -q ready "$WORK/fake.out" 2>/dev/null && break; sleep 0.1; done
  export QUARROW_TEST_KEYRING=slow
else
  export QUARROW_TEST_KEYRING=0
fi
status=0
"$@" || status=$?
exec 9>&-
wait
exit "$status"
INNER
export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data WORK=$work
status=0
timeout 280 dbus-run-session --config-file="$work/session.conf" -- bash "$work/inner.sh" "$mode" "$@" || status=$?
exit "$status"
