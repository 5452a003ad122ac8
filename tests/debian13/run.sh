#!/usr/bin/env bash
# The game on Debian 13 as its players get it, in minimal roots made fresh by
# debootstrap (nothing is kept between runs):
#   play      README's play command, run in a copy of the root from a copy of
#             this tree: it installs what it needs, builds the game and opens
#             its window on the title picture (under the host's Xvfb)
#   package   the Debian package DEB, installed with apt in another copy of the
#             root, started by its menu command and played to the board with
#             its counts; its window doubled by sdl12-compat, sharp
#
#   tests/debian13/run.sh BUILD_DIR [DEB]    (root; DEB: the package check too)
# BUILD_DIR is a build of this tree whose rar20 unpacks the expected pictures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(realpath "${1:?usage: run.sh BUILD_DIR [DEB]}")
deb=${2:+$(realpath "$2")}
. "$here/root.sh"
[ "$(id -u)" -eq 0 ] || { echo "run.sh: debootstrap and chroot need root" >&2; exit 1; }
start=$SECONDS
step() { echo "== Debian 13: $* ($((SECONDS - start)) s)"; }
fail() { echo "FAIL: $*"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quindora-debian13.XXXXXX")
cleanup() {
  local dir
  for dir in "$work"/play "$work"/package; do
    [ -d "$dir" ] && kill_root_processes "$dir"
  done
  rm -rf "$work"
}
trap cleanup EXIT

step "a minimal root (debootstrap --variant=minbase trixie)"
make_base_root "$work/base" trixie
copy_root "$work/base" "$work/play"
[ -z "$deb" ] || copy_root "$work/base" "$work/package"

# -- README's play command ---------------------------------------------------------
# The first indented line of README's section "Play" is the command.
play_command=$(awk '/^## /{ on = ($0 == "## Play") } on && /^    [^ ]/ { sub(/^ +/, ""); print; exit }' \
  "$source_dir/README.md")
[ -n "$play_command" ] || fail "README's section Play gives no command"
step "README's play command, '$play_command', from a copy of this tree"
mkdir -p "$work/play/src"
git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
  (cd "$source_dir" && tar --null -T - -cf -) | tar -xf - -C "$work/play/src"
cat >"$work/play-command" <<END
#!/usr/bin/env bash
. "$here/root.sh"
in_root "$work/play" /bin/bash -c 'cd /src && $play_command' >"$work/play.log" 2>&1
END
chmod +x "$work/play-command"
status=0
QUINDORA_PLAY_COMMAND="$work/play-command" QUINDORA="$work/play-command" RAR20="$build/tools/rar20" \
  QUINDORA_SOURCE_DIR="$source_dir" QUINDORA_BUILD_DIR="$build" \
  bash "$source_dir/tests/e2e/run_suite.sh" test_play_command || status=$?
if [ "$status" != 0 ]; then
  tail -n 40 "$work/play.log"
  fail "README's play command did not open the game on Debian 13"
fi
kill_root_processes "$work/play"
rm -rf "$work/play"

# -- the package ----------------------------------------------------------------------
[ -n "$deb" ] || { step "done"; exit 0; }
step "the package $(basename "$deb"), installed with apt"
cp "$deb" "$work/package/tmp/"
in_root "$work/package" /bin/sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends \
  /tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 || { tail -n 40 "$work/apt.log"; fail "apt cannot install the package"; }
font=$(find "$work/package/usr/share/fonts" -name LiberationSans-Regular.ttf | head -n1)
[ -n "$font" ] || fail "installing the package brought no Liberation Sans"
cat >"$work/menu-command" <<END
#!/usr/bin/env bash
. "$here/root.sh"
exec_line=\$(sed -n 's/^Exec=//p' "$work/package/usr/share/applications/quindora.desktop")
in_root "$work/package" /bin/sh -c 'cd /tmp && exec "\$0"' "\$exec_line"
END
chmod +x "$work/menu-command"
step "the installed game, started by its menu command: the board with its counts, a doubled window"
QUINDORA_MENU_COMMAND="$work/menu-command" QUINDORA_DESKTOP_ENTRY="$work/package/usr/share/applications/quindora.desktop" QUINDORA="$work/menu-command" QUINDORA_FONT_FILE="$font" \
  RAR20="$build/tools/rar20" QUINDORA_SOURCE_DIR="$source_dir" QUINDORA_BUILD_DIR="$build" \
  bash "$source_dir/tests/e2e/run_suite.sh" test_package test_scaling ||
  fail "the package does not play on Debian 13"
step "done"
