#!/usr/bin/env bash
# How long a global shortcut takes to put its panel on screen: the time
# from the "capture key" mark (the key press reaching the app) to
# "capture shown", and from "find key" to "find shown", over N starts of
# the real app on a desktop of its own (Xvfb, openbox, a private session
# bus). Each sample is the first press after the main page loaded, the
# panels already prepared, which is the press a person makes most.
#
# Run by hand, never by ctest:
#   bench/shell/capture_key_bench.sh build/release/src/shell/velmo [N=20]
# SETTLE (seconds, default 3) is the wait after "main page loaded" before
# the press; on a loaded machine the panels may need longer, and a press
# before they are ready times their page load instead.
set -euo pipefail

app=$(realpath "$1")
runs=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
desktop="$here/../../src/shell/virtual_desktop.sh"

export APP=$app RUNS=$runs VELMO_TIMINGS=1 VELMO_WINDOW_MANAGER=openbox
exec "$desktop" bash -c '
  set -u
  wait_for() {
    local limit=$1; shift
    local until=$((SECONDS + limit))
    until "$@"; do ((SECONDS < until)) || return 1; sleep 0.05; done
  }
  mark_seen() { grep -q "ms  $2\$" "$1"; }
  mark_ms() { sed -n "s/^\[velmo-timing\] *\([0-9.]*\) ms  $2\$/\1/p" "$1" | head -n1; }
  # Prints p50 and p99 of the numbers on standard input.
  summary() {
    sort -n | awk "{ v[NR] = \$1 } END {
      p50 = v[int((NR + 1) / 2)]; i = int(NR * 0.99 + 0.999); if (i > NR) i = NR
      printf \"p50 %.1f ms  p99 %.1f ms  (n=%d)\n\", p50, v[i], NR }"
  }
  : >"$WORK/capture.txt"; : >"$WORK/find.txt"
  for ((run = 1; run <= RUNS; run++)); do
    for panel in capture find; do
      log="$WORK/run.log"
      "$APP" 2>"$log" &
      app=$!
      wait_for 40 mark_seen "$log" "main page loaded" || { echo "no main page" >&2; exit 1; }
      sleep "${SETTLE:-3}"  # the panels are prepared just after the main page
      if [[ $panel == capture ]]; then xdotool key ctrl+alt+n; else xdotool key ctrl+shift+space; fi
      wait_for 20 mark_seen "$log" "$panel shown" || { echo "no $panel panel" >&2; exit 1; }
      key=$(mark_ms "$log" "$panel key"); shown=$(mark_ms "$log" "$panel shown")
      awk -v a="$key" -v b="$shown" "BEGIN { printf \"%.1f\n\", b - a }" >>"$WORK/$panel.txt"
      kill -TERM "$app"; wait "$app" 2>/dev/null || true
    done
  done
  printf "capture key -> capture shown: "; summary <"$WORK/capture.txt"
  printf "find key -> find shown:       "; summary <"$WORK/find.txt"
'
