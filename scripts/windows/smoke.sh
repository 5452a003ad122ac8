#!/usr/bin/env bash
# Smoke test of the Windows zip as shipped: unpacks it into an empty folder,
# checks that it holds exactly the files players get, and plays a session of
# quindora.exe from there under Wine (Debian's wine64, a fresh prefix) in a
# private Xvfb display (wine_game.py): the icon and the title picture, level
# 3's replies to a fixed line of moves, a two-player game to the result
# screen, Escape, and closing the window, with every settled frame compared
# pixel for pixel and exit code 0 expected. Every wait has a timeout.
#
# Usage: smoke.sh ZIP ICON
#   ZIP   Quindora-<version>-windows-x64.zip
#   ICON  the .ico file built into quindora.exe
# Env: RAR20                the Linux build's rar20, which extracts the
#                           pictures the expected frames are made of
#      QUINDORA_BUILD_DIR   the Windows build (its archive; failed frames go
#                           to its e2e-artifacts folder)
#      QUINDORA_SMOKE_TIME_SCALE  multiplies every wait (default 3: Wine is slower)
#      and wine_prefix.sh's
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: smoke.sh ZIP ICON" >&2; exit 2; }
zip=$(realpath "$1")
icon=$(realpath "$2")
: "${RAR20:?the rar20 of a Linux build}" "${QUINDORA_BUILD_DIR:?the Windows build folder}"
log() { echo "smoke: $*"; }
die() { echo "smoke: FAILED: $*" >&2; exit 1; }

for f in "$zip" "$icon" "$RAR20"; do
  [ -f "$f" ] || die "missing $f"
done
. "$here/wine_prefix.sh"
command -v Xvfb >/dev/null || die "no Xvfb (package xvfb)"

wine_work smoke "the unpacked zip, the Wine prefix and the logs"

# The zip, unpacked as a player would: one folder, Quindora, holding exactly
# these files, nothing else.
mkdir "$work/unpacked"
/usr/bin/python3 - "$zip" "$work/unpacked" <<'PYTHON' || die "cannot unpack $zip"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    z.extractall(sys.argv[2])
PYTHON
expected="Quindora/LICENSE.txt
Quindora/README.txt
Quindora/THIRD-PARTY-NOTICES.txt
Quindora/arial.ttf
Quindora/arial.ttf.LICENSE.txt
Quindora/quindora.exe"
found=$(cd "$work/unpacked" && find . -mindepth 1 -type f -printf '%P\n' | LC_ALL=C sort)
[ "$found" = "$expected" ] || die "the zip holds $(tr '\n' ' ' <<<"$found"), expected $(tr '\n' ' ' <<<"$expected")"
for text in LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt arial.ttf.LICENSE.txt; do
  # Windows' line ends, every one of them.
  lines=$(grep -c '' "$work/unpacked/Quindora/$text")
  crlf=$(grep -c $'\r$' "$work/unpacked/Quindora/$text" || true)
  [ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || die "$text has $crlf CRLF line ends of $lines lines"
done
grep -q 'quindora.exe' "$work/unpacked/Quindora/README.txt" || die "the read-me does not say how to start the game"
log "the zip holds $(tr '\n' ' ' <<<"$found")"

fresh_prefix

# The session, from the unpacked folder. The expected frames' texts are drawn
# with the unpacked font (the tests' text model finds it beside QUINDORA).
game_dir=$work/unpacked/Quindora
QUINDORA_WINDOWS_GAME_DIR=$game_dir QUINDORA_ICON=$icon QUINDORA=$game_dir/quindora.exe \
  QUINDORA_SOURCE_DIR=$(cd "$here/../.." && pwd) E2E_TIME_SCALE=${QUINDORA_SMOKE_TIME_SCALE:-3} \
  PYTHONDONTWRITEBYTECODE=1 \
  timeout -k 10 900 /usr/bin/python3 "$here/wine_game.py" -v WindowsGameTest || die "the session under Wine failed"
passed=1
