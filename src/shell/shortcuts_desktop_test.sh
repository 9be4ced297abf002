#!/usr/bin/env bash
# The real app's global shortcuts and terminate signals on a desktop of its
# own (virtual_desktop.sh with a window manager): key presses summon the
# panels, a combination another client holds at start is reported, and
# SIGTERM or Ctrl+Q end the app with status 0 once the quit handshake is
# over (at the latest after its fallback).
#
# Usage: shortcuts_desktop_test.sh <velmo binary> <hold_shortcut binary>
set -euo pipefail

export APP=$1 HOLD=$2 VELMO_TIMINGS=1 VELMO_WINDOW_MANAGER=openbox
exec "$(dirname "$0")/virtual_desktop.sh" bash -c '
  set -u
  fail() { echo "FAIL: $*" >&2; exit 1; }
  # Waits up to $1 seconds for the command that follows to succeed.
  wait_for() {
    local limit=$1; shift
    local until=$((SECONDS + limit))
    until "$@"; do ((SECONDS < until)) || return 1; sleep 0.1; done
  }
  # Waits for the timing line of $2 in log $1.
  mark_seen() { grep -q "ms  $2\$" "$1"; }
  # Checks that app $1, just asked to quit by $2, ends with status 0.
  ends_well() {
    local status=0
    wait_for 20 bash -c "! kill -0 $1 2>/dev/null" || fail "the app outlived $2 by 20 s"
    wait "$1" || status=$?
    ((status == 0)) || fail "$2 ended the app with status $status"
  }
  # timeout runs in the foreground so that a signal sent to it reaches the
  # app alone, as a request from the system does: without --foreground it
  # would signal its whole group, the helper processes of the web views too,
  # and WebKit aborts when a helper it is starting dies under it.
  pids=()
  trap "kill \${pids[*]} 2>/dev/null; wait 2>/dev/null" EXIT

  # 1. Another client holds the Quick Capture combination.
  "$HOLD" CmdOrCtrl+Alt+N >"$WORK/hold.out" 2>"$WORK/hold.log" &
  pids+=($!)
  wait_for 10 grep -q held "$WORK/hold.out" || fail "the other client could not take ctrl+alt+n"
  timeout --foreground 150 "$APP" 2>"$WORK/held.log" &
  app=$!
  pids+=($app)
  wait_for 120 mark_seen "$WORK/held.log" "main page loaded" || fail "the main page never loaded"
  grep -q "^Quick Capture shortcut CmdOrCtrl+Alt+N could not be registered: " "$WORK/held.log" \
    || fail "no line for the refused Quick Capture shortcut"
  xdotool key ctrl+shift+space
  wait_for 20 mark_seen "$WORK/held.log" "find shown" || fail "ctrl+shift+space showed no find panel"
  mark_seen "$WORK/held.log" "find key" || fail "no \"find key\" mark"
  kill -TERM "$app"
  ends_well "$app" SIGTERM
  kill "${pids[0]}"

  # 2. Nobody else holds it: the key press shows the Quick Capture panel.
  timeout --foreground 150 "$APP" 2>"$WORK/free.log" &
  app=$!
  pids+=($app)
  wait_for 120 mark_seen "$WORK/free.log" "main page loaded" || fail "the main page never loaded"
  ! grep -q "could not be registered" "$WORK/free.log" || fail "a free shortcut was refused"
  xdotool key ctrl+alt+n
  wait_for 20 mark_seen "$WORK/free.log" "capture shown" || fail "ctrl+alt+n showed no panel"
  mark_seen "$WORK/free.log" "capture key" || fail "no \"capture key\" mark"
  xdotool search --onlyvisible --name "Quick Capture" >/dev/null \
    || fail "the Quick Capture panel is not on screen"
  # Ctrl+Q reaches the app through its windows, even over a web view.
  xdotool key ctrl+q
  ends_well "$app" ctrl+q
  echo "shortcuts desktop test passed"
'
