#!/usr/bin/env bash
# Test of the Windows installer as players run it, under Wine (Debian's
# wine64) in a fresh prefix and a private Xvfb display:
#   1. for all users: a silent install (/S) puts the game's files into
#      Program Files, a shortcut into the Start menu and its entry into "Apps
#      and features" (HKLM); the game started from the shortcut, with its
#      target and working folder (wine_game.py), draws the opening position
#      with its counts and exits with code 0 when its window is closed; the
#      uninstaller that the entry names, run silently, then leaves no file,
#      no shortcut and no registry key or value of the game once Wine has
#      restarted (the uninstaller's copy in the temporary folder is deleted
#      at the next start of Windows);
#   2. for the current user alone (/S /CurrentUser): the same files in the
#      user's own programs folder, the shortcut in the user's Start menu and
#      the entry under HKCU, and nothing left after the silent uninstall.
# Every wait has a timeout.
#
# Usage: installer_test.sh SETUP_EXE VERSION
# Env: RAR20, QUINDORA_BUILD_DIR  as for smoke.sh
#      QUINDORA_SMOKE_TIME_SCALE  multiplies every wait of the session (default 3)
#      and wine_prefix.sh's
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: installer_test.sh SETUP_EXE VERSION" >&2; exit 2; }
setup=$(realpath "$1")
version=$2
: "${RAR20:?the rar20 of a Linux build}" "${QUINDORA_BUILD_DIR:?the Windows build folder}"
log() { echo "installer: $*"; }
die() { echo "installer: FAILED: $*" >&2; exit 1; }

[ -f "$setup" ] || die "missing $setup"
. "$here/wine_prefix.sh"

wine_work installer "the Wine prefix and the logs"
start=$SECONDS
fresh_prefix
drive_c=$WINEPREFIX/drive_c

# Runs a Windows program and waits for every process it started.
run() {  # what command...
  local what=$1; shift
  local status=0
  timeout 120 "$wine" "$@" >"$work/run.log" 2>&1 || status=$?
  timeout 120 "$wineserver" -w || die "$what: Wine's processes did not end within 120 s"
  [ "$status" -eq 0 ] || { cat "$work/run.log" >&2; die "$what exited with code $status"; }
}

files() { (cd "$drive_c" && find . -mindepth 1 ! -type d -printf '%P\n' | LC_ALL=C sort); }

# The values of one key in a Wine registry file, as "name"=data lines.
key_values() {  # file key (with the file's doubled backslashes)
  awk -v key="[$2]" 'index($0, key " ") == 1 || $0 == key { inside = 1; next }
    /^\[/ { inside = 0 } inside && /^"/' "$1"
}
uninstall_key='Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Quindora'

expected_files="LICENSE.txt
README.txt
THIRD-PARTY-NOTICES.txt
arial.ttf
arial.ttf.LICENSE.txt
quindora.exe
uninstall.exe"

check_install() {  # mode folder (under drive_c) start-menu (under drive_c) registry file
  local mode=$1 folder=$2 menu=$3 registry=$4
  [ -d "$drive_c/$folder" ] || die "$mode: nothing in C:\\${folder//\//\\}"
  local found
  found=$(cd "$drive_c/$folder" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
  [ "$found" = "$expected_files" ] || die "$mode: the install folder holds $(tr '\n' ' ' <<<"$found")"
  cmp -s "$drive_c/$folder/quindora.exe" "$QUINDORA_BUILD_DIR/app/quindora.exe" ||
    die "$mode: the installed quindora.exe is not the one built"
  [ -f "$drive_c/$menu/Quindora.lnk" ] || die "$mode: no shortcut C:\\${menu//\//\\}\\Quindora.lnk"
  local values reg_folder
  values=$(key_values "$WINEPREFIX/$registry" "$uninstall_key")
  # The folder as the registry file writes it: C:\\Program Files\\Quindora
  reg_folder=$(printf 'C:/%s' "$folder" | sed 's|/|\\\\|g')
  for wanted in '"DisplayName"="Quindora"' "$(printf '"DisplayVersion"="%s"' "$version")" \
                '"Publisher"="The Quindora developers"' \
                "$(printf '"DisplayIcon"="\\"%s\\\\quindora.exe\\",0"' "$reg_folder")" \
                "$(printf '"UninstallString"="\\"%s\\\\uninstall.exe\\""' "$reg_folder")"; do
    grep -qxF "$wanted" <<<"$values" || die "$mode: no $wanted in the uninstall key of $registry: $values"
  done
  local size
  size=$(sed -n 's/^"EstimatedSize"=dword:\([0-9a-f]*\)$/\1/p' <<<"$values")
  [ -n "$size" ] && [ $((16#$size)) -gt 1000 ] || die "$mode: EstimatedSize is '$size' KiB"
  log "$mode: the files in C:\\${folder//\//\\}, the shortcut and the uninstall key in $registry"
}

# Uninstalls as "Apps and features" does, silently: the command of the
# key's UninstallString, with /S. Then Wine starts again, as Windows would.
uninstall() {  # mode registry
  local command
  command=$(key_values "$WINEPREFIX/$2" "$uninstall_key" | sed -n 's/^"UninstallString"="\\"\(.*\)\\""$/\1/p')
  [ -n "$command" ] || die "$1: no UninstallString"
  command=${command//\\\\/\\}
  run "$1: the uninstaller" "$command" /S
  run "$1: the restart of Wine" wineboot --restart
}

check_clean() {  # mode
  local after
  after=$(files)
  [ "$after" = "$before" ] || die "$1: the uninstall left files: $(diff <(echo "$before") <(echo "$after") | grep '^[<>]' | tr '\n' ' ')"
  local named
  named=$(cd "$drive_c" && find . -iname '*quindora*' -printf '%P ')
  [ -z "$named" ] || die "$1: the uninstall left $named"
  local keys
  keys=$(grep -il 'quindora\|PendingFileRenameOperations' "$WINEPREFIX"/*.reg || true)
  [ -z "$keys" ] || die "$1: the registry still names the game or pending deletions: $(grep -i 'quindora\|PendingFile' "$WINEPREFIX"/*.reg | head -n 5)"
  log "$1: uninstalled, no file, shortcut or registry entry left"
}

before=$(files)

# 1. For all users, as the administrator that Wine's user is.
run "the silent install" "$setup" /S
check_install "for all users" "Program Files/Quindora" "ProgramData/Microsoft/Windows/Start Menu/Programs" system.reg
game_dir="$drive_c/Program Files/Quindora"
QUINDORA_SHORTCUT="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quindora.lnk" \
  QUINDORA=$game_dir/quindora.exe QUINDORA_SOURCE_DIR=$(cd "$here/../.." && pwd) \
  E2E_TIME_SCALE=${QUINDORA_SMOKE_TIME_SCALE:-3} PYTHONDONTWRITEBYTECODE=1 \
  timeout -k 10 300 /usr/bin/python3 "$here/wine_game.py" -v InstalledGameTest ||
  die "the game started from the shortcut failed"
timeout 60 "$wineserver" -w || die "the game's Wine processes did not end within 60 s"
uninstall "for all users" system.reg
check_clean "for all users"

# 2. For the current user alone.
run "the silent install for the current user" "$setup" /S /CurrentUser
check_install "for the current user" "users/$(id -un)/AppData/Local/Programs/Quindora" \
  "users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs" user.reg
uninstall "for the current user" user.reg
check_clean "for the current user"
passed=1
log "passed in $((SECONDS - start)) s"
