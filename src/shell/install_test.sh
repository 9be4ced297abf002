#!/usr/bin/env bash
# The build's install step, into a fresh prefix: the relocatable app folder
# the updater replaces, and beside it the program, its menu entry and its
# icons where desktop launchers look for them.
#
# Usage: install_test.sh <cmake> <build folder>
set -euo pipefail
cmake=$1 build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for program in bin/velmo Velmo.app/Contents/MacOS/velmo; do
  [[ -f $prefix/$program && -x $prefix/$program ]] || fail "no program at $program"
done
[[ -f $prefix/Velmo.app/Contents/Info.plist ]] || fail "no Velmo.app/Contents/Info.plist"
[[ -d $prefix/Velmo.app/Contents/Resources ]] || fail "no Velmo.app/Contents/Resources"

entry=$prefix/share/applications/velmo.desktop
[[ -f $entry ]] || fail "no share/applications/velmo.desktop"
[[ $(head -n 1 "$entry") == "[Desktop Entry]" ]] || fail "the entry does not begin with its group"
for line in Type=Application Name=Velmo Exec=velmo Icon=velmo Terminal=false; do
  grep -qx "$line" "$entry" || fail "the entry lacks \"$line\""
done

# Each icon a PNG of its own size: the signature, then the header's width
# and height as 32-bit big-endian numbers.
for size in 16 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/velmo.png
  [[ -f $icon ]] || fail "no ${size}x${size} icon"
  signature=$(od -An -tx1 -N8 "$icon" | tr -d ' \n')
  [[ $signature == 89504e470d0a1a0a ]] || fail "the ${size}x${size} icon is not a PNG"
  width=$(od -An -tu1 -j16 -N4 "$icon" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
  height=$(od -An -tu1 -j20 -N4 "$icon" | awk '{print $1*16777216 + $2*65536 + $3*256 + $4}')
  [[ $width == "$size" && $height == "$size" ]] \
    || fail "the ${size}x${size} icon is ${width}x${height}"
done
grep -q "<svg" "$prefix/share/icons/hicolor/scalable/apps/velmo.svg" || fail "no scalable icon"
echo "install test passed"
