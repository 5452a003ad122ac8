#!/usr/bin/env bash
# Smoke test of the Windows build: runs quindora.exe under Wine (Debian's
# wine64, a fresh prefix) in an Xvfb display with a 24-bit screen, checks the
# window's icon, the title picture and the mode menu pixel for pixel
# (smoke_x11.py), closes the window and expects exit code 0. Every wait has a
# timeout.
#
# Usage: smoke.sh GAME_DIR PICTURES_DIR ICON
#   GAME_DIR      holds quindora.exe and arial.ttf
#   PICTURES_DIR  the archive's pictures (titlescreen.bmp, fond5.bmp, the menu labels)
#   ICON          the .ico file built into quindora.exe
# Env: QUINDORA_SMOKE_ARTIFACTS  where screenshots of a failed check go
#                                (default: a temporary folder, kept on failure)
#      QUINDORA_SMOKE_TIMEOUT    seconds for each wait of the X checks (default 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 3 ] || { echo "usage: smoke.sh GAME_DIR PICTURES_DIR ICON" >&2; exit 2; }
game_dir=$(cd "$1" && pwd)
pictures=$(cd "$2" && pwd)
icon=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
wine=${QUINDORA_WINE64:-/usr/lib/wine/wine64}
wineserver=${QUINDORA_WINESERVER:-/usr/lib/wine/wineserver}
check_timeout=${QUINDORA_SMOKE_TIMEOUT:-60}
log() { echo "smoke: $*"; }
die() { echo "smoke: FAILED: $*" >&2; exit 1; }

for f in "$game_dir/quindora.exe" "$game_dir/arial.ttf" "$pictures/titlescreen.bmp" "$icon"; do
  [ -f "$f" ] || die "missing $f"
done
[ -x "$wine" ] || die "no $wine (package wine64)"
command -v Xvfb >/dev/null || die "no Xvfb (package xvfb)"

work=$(mktemp -d "${TMPDIR:-/tmp}/quindora-smoke.XXXXXX")
artifacts=${QUINDORA_SMOKE_ARTIFACTS:-$work/artifacts}
xvfb_pid=""
game_pid=""
passed=0
cleanup() {
  [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null || true
  WINEPREFIX=$work/prefix timeout 20 "$wineserver" -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ "$passed" = 1 ] || [ "$artifacts" != "$work/artifacts" ]; then
    rm -rf "$work"
  else
    echo "smoke: screenshots and logs kept in $work" >&2
  fi
}
trap cleanup EXIT

# An X server of our own on a free display, which it picks and reports.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; die "Xvfb did not start"; }
  sleep 0.1
done
[ -s "$work/display" ] || die "Xvfb reported no display within 10 s"
export DISPLAY=":$(cat "$work/display")"

# A fresh Wine prefix; no Mono or Gecko install prompt. The menu entries and
# file types that Wine registers for a new prefix stay in the temporary folder.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export XDG_DATA_HOME=$work/xdg-data XDG_CONFIG_HOME=$work/xdg-config
start=$SECONDS
timeout 180 "$wine" wineboot --init >"$work/wineboot.log" 2>&1 ||
  { tail -n 20 "$work/wineboot.log" >&2; die "wineboot did not finish within 180 s"; }
log "fresh Wine prefix in $((SECONDS - start)) s"

# The game runs in its own folder, beside its font, as a player would start it.
mkdir -p "$work/game"
cp "$game_dir/quindora.exe" "$game_dir/arial.ttf" "$work/game/"
(cd "$work/game" && exec timeout 300 "$wine" quindora.exe >"$work/game.out" 2>"$work/game.err") &
game_pid=$!

mkdir -p "$artifacts"
timeout $((4 * check_timeout + 30)) /usr/bin/python3 "$here/smoke_x11.py" "$pictures" "$icon" "$artifacts" \
  --timeout "$check_timeout" || die "the X checks failed (screenshots in $artifacts)"

# The program ends on its own once its window is closed.
for _ in $(seq 300); do
  kill -0 "$game_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$game_pid" 2>/dev/null && die "quindora.exe still runs 30 s after its window was closed"
status=0
wait "$game_pid" || status=$?
game_pid=""
if [ -s "$work/game.err" ]; then
  echo "smoke: the program's standard error:" >&2
  cat "$work/game.err" >&2
fi
[ "$status" -eq 0 ] || die "quindora.exe exited with code $status"
grep -q -e "Erreur" -e "Quindora:" "$work/game.err" && die "the program reported a start-up problem"
log "quindora.exe exited with code 0"
passed=1
