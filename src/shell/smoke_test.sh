#!/usr/bin/env bash
# Smoke test of the real app on a desktop of its own (virtual_desktop.sh):
# the app must start, load its page into the hidden main window, print its
# timing lines, and a second launch must hand its re-open request to the
# first instance over the bus and end.
#
# Usage: smoke_test.sh <path to the velmo binary>
set -euo pipefail

export APP=$1 VELMO_TIMINGS=1
exec "$(dirname "$0")/virtual_desktop.sh" bash -c '
  set -u
  fail() { echo "FAIL: $*" >&2; exit 1; }
  # Waits up to $1 seconds for the command that follows to succeed.
  wait_for() {
    local limit=$1; shift
    local until=$((SECONDS + limit))
    until "$@"; do ((SECONDS < until)) || return 1; sleep 0.1; done
  }
  dbus-monitor --session "type=method_call,member=Activate" >"$WORK/bus.log" 2>&1 &
  monitor=$!

  timeout 120 "$APP" 2>"$WORK/first.log" &
  first=$!
  trap "kill $first $monitor 2>/dev/null; wait 2>/dev/null" EXIT

  wait_for 90 grep -q "ms  main page loaded$" "$WORK/first.log" \
    || fail "the main page never loaded"
  grep -Eq "^\[velmo-timing\] [ 0-9]{4}[0-9]*\.[0-9] ms  setup done$" "$WORK/first.log" \
    || fail "no \"setup done\" timing line"
  setup_line=$(grep -n "setup done" "$WORK/first.log" | cut -d: -f1)
  loaded_line=$(grep -n "main page loaded" "$WORK/first.log" | cut -d: -f1)
  ((setup_line < loaded_line)) || fail "the page loaded before setup was done"

  timeout 60 "$APP" 2>"$WORK/second.log"
  status=$?
  ((status == 0)) || fail "the second launch ended with status $status"
  ! grep -q "setup done" "$WORK/second.log" || fail "the second launch started a second app"
  kill -0 "$first" 2>/dev/null || fail "the first instance did not survive the second launch"
  wait_for 10 grep -q "member=Activate" "$WORK/bus.log" \
    || fail "the second launch did not reach the first instance"
  echo "smoke test passed"
'
