#!/usr/bin/env bash
# scripts/run in a checkout of its own, with setup, cmake and the app
# replaced by stand-ins that record what they are asked: it must configure
# the release configuration, build the app alone, and start what it built.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/tree/scripts" "$work/bin" "$work/tree/build/release/src/shell"
cp "$source_dir/scripts/run" "$work/tree/scripts/run"
printf '#!/bin/sh\necho setup >>"%s/log"\n' "$work" >"$work/tree/scripts/setup"
printf '#!/bin/sh\necho "cmake $*" >>"%s/log"\n' "$work" >"$work/bin/cmake"
printf '#!/bin/sh\necho started >>"%s/log"\n' "$work" >"$work/tree/build/release/src/shell/velmo"
chmod +x "$work/tree/scripts/setup" "$work/bin/cmake" "$work/tree/build/release/src/shell/velmo"

PATH="$work/bin:$PATH" DISPLAY=:99 "$work/tree/scripts/run" || fail "scripts/run failed"
expected="setup
cmake --preset release
cmake --build --preset release -j $(nproc) --target velmo
started"
[[ $(cat "$work/log") == "$expected" ]] \
  || fail "scripts/run did: $(cat "$work/log"); expected: $expected"

# Without a display it builds, says where the app is, and ends with an error.
: >"$work/log"
if PATH="$work/bin:$PATH" DISPLAY= WAYLAND_DISPLAY= "$work/tree/scripts/run" 2>"$work/err"; then
  fail "scripts/run succeeded without a display"
fi
grep -q "^cmake --build --preset release -j [0-9]* --target velmo$" "$work/log" \
  || fail "without a display, the app was not built"
! grep -q started "$work/log" || fail "the app started without a display"
grep -q "no display to show it on" "$work/err" || fail "no word about the missing display"
echo "run test passed"
