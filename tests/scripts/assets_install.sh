#!/usr/bin/env bash
# `cmake --install` puts a desktop entry and its icon beside the game, and the
# entry starts the launcher, which runs the game in the folder of its font.
# Installs into a scratch DESTDIR, so paths are checked as installed.
set -euo pipefail
build=${QUINDORA_BUILD_DIR:?}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

DESTDIR="$root" cmake --install "$build" >/dev/null || fail "cmake --install failed"
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
share="$root$prefix/share"

entry="$share/applications/quindora.desktop"
[ -f "$entry" ] || fail "no desktop entry at share/applications"
grep -qx 'Type=Application' "$entry" || fail "the entry is not an application"
grep -qx 'Name=Quindora' "$entry" || fail "the entry is not named Quindora"
grep -qx 'Icon=quindora' "$entry" || fail "the entry does not name the icon"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -n "$exec_line" ] || fail "the entry has no Exec line"
launcher="$root$exec_line"
[ -x "$launcher" ] || fail "Exec=$exec_line is not an installed program"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
fi

icon="$share/icons/hicolor/32x32/apps/quindora.png"
[ -f "$icon" ] || fail "no 32x32 icon in the hicolor theme"
# PNG signature, then IHDR: width 32, height 32, bit depth 8, colour type 3 (palette).
header=$(od -An -tx1 -N26 "$icon" | tr -d ' \n')
[ "$header" = "89504e470d0a1a0a0000000d4948445200000020000000200803" ] ||
  fail "the icon is not a 32x32 palette PNG"

# The launcher changes to the game's folder; the game and its font are there.
folder=$(sed -n 's/^cd "\([^"]*\)".*/\1/p' "$launcher")
[ -n "$folder" ] || fail "the launcher does not change folder"
[ -x "$root$folder/quindora" ] || fail "no game in the launcher's folder $folder"
[ -f "$root$folder/arial.ttf" ] || fail "no arial.ttf in the launcher's folder $folder"
echo "desktop entry, icon and launcher installed and consistent"
