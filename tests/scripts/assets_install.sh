#!/usr/bin/env bash
# `cmake --install` lays the game out as the Debian package does, under its
# prefix: a desktop entry whose command is the launcher on the PATH, the icon,
# the program, its data folder (the game finds the system's font itself), and
# rar20. Installs into a scratch DESTDIR, so paths are checked as installed,
# and the launcher is run there: it finds the program by relative paths.
set -euo pipefail
build=${QUINDORA_BUILD_DIR:?}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

DESTDIR="$root" cmake --install "$build" >/dev/null || fail "cmake --install failed"
prefix=$(cache CMAKE_INSTALL_PREFIX)
share="$root$prefix/share"

entry="$share/applications/quindora.desktop"
[ -f "$entry" ] || fail "no desktop entry at share/applications"
grep -qx 'Type=Application' "$entry" || fail "the entry is not an application"
grep -qx 'Name=Quindora' "$entry" || fail "the entry is not named Quindora"
grep -qx 'Icon=quindora' "$entry" || fail "the entry does not name the icon"
grep -qx 'Exec=quindora' "$entry" || fail "the entry's command is not quindora"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
fi

icon="$share/icons/hicolor/32x32/apps/quindora.png"
[ -f "$icon" ] || fail "no 32x32 icon in the hicolor theme"
# PNG signature, then IHDR: width 32, height 32, bit depth 8, colour type 3 (palette).
header=$(od -An -tx1 -N26 "$icon" | tr -d ' \n')
[ "$header" = "89504e470d0a1a0a0000000d4948445200000020000000200803" ] ||
  fail "the icon is not a 32x32 palette PNG"
# The other sizes in true colour with alpha (colour type 6), and the SVG.
for size in 16 24 48 64 128 256; do
  icon="$share/icons/hicolor/${size}x${size}/apps/quindora.png"
  [ -f "$icon" ] || fail "no ${size}x${size} icon in the hicolor theme"
  header=$(od -An -tx1 -N26 "$icon" | tr -d ' \n')
  [ "$header" = "89504e470d0a1a0a0000000d49484452$(printf '%08x%08x' "$size" "$size")0806" ] ||
    fail "the ${size}x${size} icon is not a ${size}x${size} RGBA PNG"
done
grep -q '<svg ' "$share/icons/hicolor/scalable/apps/quindora.svg" 2>/dev/null ||
  fail "no scalable SVG icon in the hicolor theme"
grep -qx 'StartupWMClass=quindora' "$entry" || fail "the entry does not name the window's class quindora"

for program in games/quindora lib/games/quindora/quindora bin/rar20; do
  [ -x "$root$prefix/$program" ] || fail "no program $prefix/$program"
done
# The data folder is there, without a font of its own: a link to where one
# release keeps Liberation Sans would dangle on another.
[ -d "$share/games/quindora" ] || fail "no data folder share/games/quindora"
[ ! -e "$share/games/quindora/arial.ttf" ] && [ ! -L "$share/games/quindora/arial.ttf" ] ||
  fail "the data folder has an arial.ttf"

# The launcher starts the installed program, here with a video driver SDL
# lacks: the program's own message and exit status show that it ran.
status=0
out=$(SDL_VIDEODRIVER=none-such "$root$prefix/games/quindora" 2>&1) || status=$?
[ "$status" = 1 ] && [[ "$out" == "Erreur d'init du mode video: "* ]] ||
  fail "the launcher did not start the installed program (exit $status): $out"
echo "desktop entry, icon, launcher, program, data folder and rar20 installed and consistent"
