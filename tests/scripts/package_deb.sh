#!/usr/bin/env bash
# The Debian package as a player gets it: made by CPack from the shipping
# build, passed by lintian, its menu entry and metainfo validated, unpacked
# into a throwaway root (it has no maintainer scripts, so that is all an
# installation does; the game there finds the machine's font), and run from there: the game started by its menu
# command under Xvfb, rar20 on the real test archives.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${QUINDORA_BUILD_DIR:?}
source_dir=${QUINDORA_SOURCE_DIR:?}
fail() { echo "FAIL: $*"; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

if [ "$(cache CMAKE_BUILD_TYPE)" != Release ] || [ "$(cache QUINDORA_SANITIZE)" = ON ]; then
  echo "skipped: the package is made from the shipping build (Release) only"
  exit 77
fi
. "$here/../e2e/requirements.sh"
require_tools dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian appstreamcli desktop-file-validate \
  Xvfb xdotool cc pkg-config readelf

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"

# -- the package ----------------------------------------------------------------
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
deb="$work/out/quindora_${version}_$(dpkg --print-architecture).deb"
"$(cache CMAKE_CPACK_COMMAND)" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack could not make the package"; }
[ -f "$deb" ] || { ls "$work/out"; fail "no $(basename "$deb") (does debian/changelog name the project's version?)"; }

# Every check lintian has, pedantic ones too; errors and warnings fail.
lintian -EvIL +pedantic --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not the changelog's $version"
depends=$(dpkg-deb -f "$deb" Depends)
# The libraries come from dpkg-shlibdeps only; the font from the build's font's package.
for package in libc6 libsdl1.2debian libsdl-ttf2.0-0 fonts-liberation2; do
  [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package: $depends"
done
# dpkg -x installs all of a package that has no maintainer scripts.
members=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||; /^$/d' | sort | tr '\n' ' ')
[ "$members" = "control md5sums " ] || fail "the control archive holds more than control and md5sums: $members"

# -- installed into a throwaway root ----------------------------------------------
dpkg -x "$deb" "$root"
for path in usr/games/quindora usr/lib/games/quindora/quindora usr/bin/rar20; do
  [ -x "$root/$path" ] || fail "no program /$path"
done
for path in usr/share/man/man6/quindora.6.gz usr/share/man/man1/rar20.1.gz \
    usr/share/applications/quindora.desktop usr/share/icons/hicolor/32x32/apps/quindora.png \
    usr/share/metainfo/org.quindora.Quindora.metainfo.xml \
    usr/share/doc/quindora/copyright usr/share/doc/quindora/changelog.gz; do
  [ -f "$root/$path" ] || fail "no file /$path"
done
# Built as Debian builds: hardened (lintian checks fortify, relro, bindnow and
# PIE; the stack protector is checked here) and stripped as dh_strip strips.
game="$root/usr/lib/games/quindora/quindora"
# (grep reads it all: an early exit would fail readelf with SIGPIPE under pipefail.)
grep -q ' __stack_chk_fail@' <<<"$(readelf --dyn-syms -W "$game")" || fail "the game is built without the stack protector"
grep -q 'BIND_NOW' <<<"$(readelf -d "$game")" || fail "the game is not linked with -z now"
for program in "$game" "$root/usr/bin/rar20"; do
  sections=$(readelf -SW "$program")
  [[ "$sections" != *" .comment "* && "$sections" != *" .note "* && "$sections" != *" .symtab "* ]] ||
    fail "$(basename "$program") keeps sections dh_strip removes"
done
desktop-file-validate "$root/usr/share/applications/quindora.desktop" || fail "desktop-file-validate refuses the entry"
metainfo="$root/usr/share/metainfo/org.quindora.Quindora.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refuses the metainfo"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
grep -q '<content_rating type="oars-1.1"' "$metainfo" || fail "the metainfo has no OARS content rating"
# The project's address comes from one setting: the screenshots and the man pages.
homepage=$(cache QUINDORA_HOMEPAGE)
[ "$(grep -c "<image>$homepage/screenshots/[a-z]*\.png</image>" "$metainfo")" = 4 ] ||
  fail "the metainfo's four screenshots are not under $homepage"
for page in man6/quindora.6.gz man1/rar20.1.gz; do
  grep -qxF ".UR $homepage" <<<"$(zcat "$root/usr/share/man/$page")" || fail "$page does not give $homepage"
done
# What a distribution's catalogue makes of the package: the entry, with the
# icon software centres show (they want one of 64x64 at least).
appstreamcli compose --no-net --no-color --print-report=full --result-root="$work/catalogue" \
    --hints-dir="$work/catalogue/hints" --origin=quindora "$root" >"$work/compose.log" 2>&1 ||
  { cat "$work/compose.log"; fail "appstreamcli compose reports errors"; }
catalogue=$(zcat "$work/catalogue/usr/share/swcatalog/xml/quindora.xml.gz")
[[ "$catalogue" == *"<id>org.quindora.Quindora</id>"* ]] || fail "the catalogue has no entry for the game"
grep -Eq '<icon type="cached" width="(64|128)"' <<<"$catalogue" ||
  fail "the catalogue's entry has no icon of 64x64 or larger: $catalogue"
# The copyright file's licence paragraph carries LICENSE's text.
awk 'on { sub(/^ /, ""); sub(/^\.$/, ""); print } last == "" && $0 == "License: Expat" { on = 1 } { last = $0 }' \
  "$root/usr/share/doc/quindora/copyright" >"$work/license"
diff <(tail -n +5 "$source_dir/LICENSE") "$work/license" || fail "debian/copyright's licence text differs from LICENSE"

# No font in the data folder (a link would dangle on a release that keeps the
# font elsewhere): the game asks the system for the font it is built with,
# which a dependency ships.
[ ! -e "$root/usr/share/games/quindora/arial.ttf" ] && [ ! -L "$root/usr/share/games/quindora/arial.ttf" ] ||
  fail "the package ships an arial.ttf"
font=$(cache QUINDORA_FONT)
owner=$(dpkg-query -S "$font" | cut -d: -f1)
[[ ", $depends," == *", $owner"[\ ,]* ]] || fail "$font belongs to $owner, which Depends lacks"

# -- the game, started by its menu command ------------------------------------
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/quindora.desktop")
[[ "$exec_line" =~ ^[a-z]+$ ]] || fail "Exec=$exec_line is not a plain command name"
menu_command=$(PATH="$root/usr/games:$root/usr/bin" type -P "$exec_line") ||
  fail "Exec=$exec_line is not on the PATH of the installed package"
QUINDORA_MENU_COMMAND="$menu_command" QUINDORA_DESKTOP_ENTRY="$root/usr/share/applications/quindora.desktop" QUINDORA="$root/usr/lib/games/quindora/quindora" \
  QUINDORA_FONT_FILE="$font" RAR20="$root/usr/bin/rar20" \
  bash "$here/../e2e/run_suite.sh" test_package

# -- rar20 -------------------------------------------------------------------------
# Expected exit status of `rar20 t` on each real archive (see their README).
rar20_t() {
  local archive=$1 expected=$2 status=0
  "$root/usr/bin/rar20" t "$archive" >"$work/t.out" 2>&1 || status=$?
  [ "$status" = "$expected" ] || { cat "$work/t.out"; fail "rar20 t $(basename "$archive") exits $status, not $expected"; }
  if [ "$expected" = 0 ] && grep -v '^OK ' "$work/t.out"; then
    fail "rar20 t $(basename "$archive") reports more than OK lines"
  fi
  return 0
}
rar20_t "$source_dir/assets/quindora.rar" 0
testdata=${QUINDORA_TESTDATA_DIR:-}
if [ -n "$testdata" ] && [ -d "$testdata" ]; then
  while read -r archive expected; do
    rar20_t "$testdata/$archive" "$expected"
  done <<'END'
lz-wav.rar 0
multimedia-wav.rar 0
solid-pair.rar 0
comments-stored.rar 0
subblock-after.rar 0
encrypted.rar 1
version29.rar 1
old-format.rar 1
version15.rar 1
END
elif [ -n "${CI:-}" ]; then
  fail "no real test archives at '$testdata' (QUINDORA_TESTDATA_DIR)"
else
  echo "rar20 t on the real test archives skipped: no folder '$testdata' (QUINDORA_TESTDATA_DIR)"
fi
echo "the package passes lintian, installs into a throwaway root, and its game and rar20 run there"
