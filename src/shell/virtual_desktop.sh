#!/usr/bin/env bash
# Runs a command on a desktop of its own: a virtual X display, a private
# session bus and XDG folders in a temporary folder, all removed afterwards.
# The command sees the temporary folder as $WORK (logs may go there; they
# are printed when the command fails). With VELMO_WINDOW_MANAGER set (e.g.
# "openbox"), that window manager runs on the display too, so that windows
# are stacked, focused and activated as on a real desktop.
#
# Usage: virtual_desktop.sh <command> [arguments...]
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/velmo-desktop.XXXXXX")
xvfb_pid=""
wm_pid=""
cleanup() {
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

print_logs() {
  for log in "$work"/*.log; do
    [[ -f "$log" ]] && { echo "--- $(basename "$log")" >&2; cat "$log" >&2; }
  done
}

mkdir -p "$work/home" "$work/config" "$work/data" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
export XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" WORK="$work"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# Test-only settings: no accessibility bus to wait for, and WebKit drawing
# without a GPU on the virtual display.
export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1
# The desktop libraries keep caches until exit by design; the sanitizer
# build's leak report at exit would judge them, not the app.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
here=$(cd "$(dirname "$0")" && pwd)
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/virtual_desktop.supp"

# A free display number, chosen by the server itself; waited for at most
# 30 seconds.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for ((i = 0; i < 300; i++)); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "FAIL: the virtual display did not start" >&2; print_logs; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
# The command waits for the window manager itself (it announces itself on
# the root window through _NET_SUPPORTING_WM_CHECK), so starting it costs
# no fixed delay here.
if [[ -n "${VELMO_WINDOW_MANAGER:-}" ]]; then
  "$VELMO_WINDOW_MANAGER" >"$work/wm.log" 2>&1 &
  wm_pid=$!
fi

status=0
dbus-run-session -- "$@" || status=$?
((status == 0)) || print_logs
exit "$status"
