#!/usr/bin/env bash
# check-units.sh SERVICE TIMER: the timed sweep's systemd user units do what they
# promise: a timer that makes up missed runs has a calendar time (Persistent= does
# nothing without OnCalendar=), the calendar time is valid, every unit ordered after
# is also wanted, a user unit names no system-only target, and systemd reads both.
set -euo pipefail
service=$1
timer=$2
fail() { echo "FAIL: $*"; exit 1; }
value() { sed -n "s/^$2=//p" "$1"; }

if [ "$(value "$timer" Persistent)" = true ]; then
  calendar=$(value "$timer" OnCalendar)
  [ -n "$calendar" ] || fail "$timer: Persistent=true without OnCalendar= makes up no missed run"
  systemd-analyze calendar "$calendar" >/dev/null || fail "$timer: OnCalendar=$calendar is not a calendar time"
fi
echo "ok: the timer makes up missed runs by its calendar time"

for unit in "$service" "$timer"; do
  for after in $(value "$unit" After); do
    case " $(value "$unit" Wants) $(value "$unit" Requires) " in
      *" $after "*) ;;
      *) fail "$unit: After=$after without Wants= or Requires= orders after nothing" ;;
    esac
  done
  for target in network-online.target network.target; do
    ! grep -Eq "^(After|Wants|Requires)=.*\b$target\b" "$unit" || fail "$unit: a user manager has no $target"
  done
done
echo "ok: the units order after nothing they do not want, and name no system-only target"

# systemd reads both as user units (the program itself replaced by true: it need not
# be installed here).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
sed 's|^ExecStart=[^ ]*|ExecStart=/bin/true|' "$service" >"$work/qrsweep.service"
cp "$timer" "$work/qrsweep.timer"
XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --user --man=no "$work/qrsweep.service" "$work/qrsweep.timer" \
  || fail "systemd-analyze verify"
echo "ok: systemd reads the service and the timer"
echo "1 passed, 0 failed"
