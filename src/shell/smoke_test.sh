#!/usr/bin/env bash
# Smoke test of the real app: a virtual X display, a private session bus and
# XDG folders in a temporary folder. The app must start, load its page into
# the hidden main window, print its timing lines, and a second launch must
# hand its re-open request to the first instance over the bus and end.
#
# Usage: smoke_test.sh <path to the velmo binary>
set -euo pipefail

app=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/velmo-smoke.XXXXXX")
xvfb_pid=""
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do
    [[ -f "$log" ]] && { echo "--- $(basename "$log")" >&2; cat "$log" >&2; }
  done
  exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local limit=$1; shift
  local until=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.1
  done
}

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export VELMO_TIMINGS=1
# Test-only settings: no accessibility bus to wait for, and WebKit drawing
# without a GPU on the virtual display.
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
# The desktop libraries keep caches until exit by design; the sanitizer
# build's leak report at exit would judge them, not the app.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# A free display number, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 30 test -s "$work/display" || fail "the virtual display did not start"
export DISPLAY=":$(head -n1 "$work/display")"

export APP="$app" WORK="$work"
dbus-run-session -- bash -c '
  set -u
  fail() { echo "FAIL: $*" >&2; exit 1; }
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
' >"$work/session.log" 2>&1 || fail "$(tail -n1 "$work/session.log")"
cat "$work/session.log"
