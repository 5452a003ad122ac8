#!/usr/bin/env bash
# Checks the built quindora.exe with objdump: a 64-bit Windows GUI program
# that imports only Windows' own DLLs, and carries the icon as its resources
# (one RT_ICON image as large as the .ico's, in an RT_GROUP_ICON named
# SDL_APP); then, with pe_resources.py, its version resource (VERSION) and
# its manifest (the Windows versions it supports, DPI scaling left to Windows).
# Usage: check_exe.sh QUINDORA_EXE ICON_FILE VERSION
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: check_exe.sh QUINDORA_EXE ICON_FILE VERSION" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
exe=$1
icon=$2
version=$3
objdump=${QUINDORA_OBJDUMP:-x86_64-w64-mingw32-objdump}
die() { echo "check_exe: FAILED: $*" >&2; exit 1; }

[ -f "$exe" ] || die "no $exe"
[ -f "$icon" ] || die "no $icon"
headers=$("$objdump" -p "$exe") || die "objdump cannot read $exe"

grep -q 'file format pei-x86-64' <<<"$headers" || die "not a 64-bit Windows program"
grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$headers" || die "not built for the GUI subsystem"

# DLLs that every Windows installation has.
allowed='^(kernel32|user32|gdi32|winmm|msvcrt|advapi32|shell32|ole32|imm32|version)\.dll$'
while read -r dll; do
  lower=$(tr 'A-Z' 'a-z' <<<"$dll")
  [[ $lower =~ $allowed ]] || die "imports $dll, which Windows does not provide"
  echo "check_exe: imports $dll"
done < <(awk '/DLL Name:/ {print $3}' <<<"$headers")

# The resource tree as objdump prints it: type entries, under each the name
# entries, under those the language entries and their leaves with the sizes.
resources=$(sed -n '/The .rsrc Resource Directory section/,/Resources start at/p' <<<"$headers")
[ -n "$resources" ] || die "no resources"
read -r types group_name icon_leaf_size < <(awk '
  /^[0-9a-f]+   Entry: ID: / { type = $4; sub(",", "", type); types = types (types ? "," : "") type }
  /^[0-9a-f]+     Entry: name: / && type == "0x00000e" && !group {
    group = $0; sub(/.*\]: /, "", group); sub(/,.*/, "", group) }
  / Leaf: / && type == "0x000003" && !size { size = $6; sub(",", "", size) }
  END { print types, (group ? group : "-"), (size ? size : 0) }' <<<"$resources")
[[ ,$types, == *,0x000003,* ]] || die "no RT_ICON resource (resource types: $types)"
[[ ,$types, == *,0x00000e,* ]] || die "no RT_GROUP_ICON resource (resource types: $types)"
[ "$group_name" = "SDL_APP" ] ||
  die "the icon group is named '$group_name', not SDL_APP (SDL looks the window class's icon up by that name)"

# The .ico's one image: 32×32, 256 colours; its bytes are the RT_ICON resource.
number() { od -An -t"u$1" -j"$2" -N"$1" "$icon" | tr -d ' '; }
[ "$(number 2 4)" = 1 ] || die "$icon holds $(number 2 4) images, expected 1"
image_offset=$(number 4 18)
width=$(number 1 6) height=$(number 1 7) bits=$(number 2 $((image_offset + 14))) bytes=$(number 4 14)
[ "$width $height $bits" = "32 32 8" ] ||
  die "$icon is ${width}x${height} at $bits bits per pixel, expected 32x32 with 256 colours"
[ $((icon_leaf_size)) -eq "$bytes" ] || die "the RT_ICON resource has $((icon_leaf_size)) bytes, the icon's image $bytes"
echo "check_exe: a GUI program for x86-64 with the 32x32 256-colour icon as SDL_APP ($bytes bytes)"

/usr/bin/python3 "$here/pe_resources.py" "$exe" "$version" | sed 's/^/check_exe: /' ||
  die "the version resource or the manifest is not as it should be"
