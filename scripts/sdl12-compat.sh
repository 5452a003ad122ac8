#!/usr/bin/env bash
# Unpacks Debian's sdl12-compat (SDL 1.2's API over SDL 2, what current
# distributions ship as SDL 1.2) into a prefix of its own, leaving the
# system's SDL 1.2 alone, so that the game can be built against it and run on
# it:
#   scripts/sdl12-compat.sh PREFIX
#   . PREFIX/env.sh   # LD_LIBRARY_PATH and PKG_CONFIG_PATH towards the prefix
# The runtime library is PREFIX/usr/lib/<multiarch>/sdl12-compat/libSDL-1.2.so.0,
# the headers PREFIX/usr/include/SDL and the pkg-config file (sdl.pc, with the
# prefix's paths) PREFIX/usr/lib/<multiarch>/pkgconfig. SDL 2 itself
# (libsdl2-2.0-0) is installed on the system when it is missing. A prefix
# already made from the same versions is kept as it is.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: scripts/sdl12-compat.sh PREFIX" >&2; exit 2; }
mkdir -p "$1"
prefix=$(cd "$1" && pwd)
packages=(libsdl1.2-compat libsdl1.2-compat-shim libsdl1.2-compat-dev)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! dpkg-query -W -f='${Status}' libsdl2-2.0-0 2>/dev/null | grep -q 'install ok installed'; then
  echo "sdl12-compat: installing libsdl2-2.0-0" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=900 libsdl2-2.0-0 >/dev/null
fi

versions=$(apt-cache policy "${packages[@]}" | awk '/^[^ ]/ {p = $1} /Candidate:/ {print p, $2}')
if echo "$versions" | grep -q '(none)'; then
  echo "sdl12-compat: apt offers no version of: $versions" >&2
  exit 1
fi
stamp=$prefix/.versions
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$versions" ]; then
  exit 0
fi

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
(cd "$debs" && apt-get download -qq -o APT::Sandbox::User=root "${packages[@]}")
rm -rf "$prefix/usr"
for deb in "$debs"/*.deb; do
  dpkg -x "$deb" "$prefix"
done

# The package's paths are the system's: point them at the prefix.
libdir=$prefix/usr/lib/$multiarch
pc=$libdir/pkgconfig/sdl12_compat.pc
sed -i -e "s|^prefix=.*|prefix=$prefix/usr|" -e "s|^libdir=.*|libdir=\${prefix}/lib/$multiarch|" \
  -e "s|^includedir=.*|includedir=\${prefix}/include|" "$pc"
sed -i -e "s|^prefix=/usr$|prefix=$prefix/usr|" "$prefix/usr/bin/sdl-config"
[ -e "$libdir/sdl12-compat/libSDL-1.2.so.0" ] || { echo "sdl12-compat: no libSDL-1.2.so.0 in $libdir/sdl12-compat" >&2; exit 1; }

cat >"$prefix/env.sh" <<EOF
# sdl12-compat from $prefix (scripts/sdl12-compat.sh): source this file.
export LD_LIBRARY_PATH=$libdir/sdl12-compat\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}
export PKG_CONFIG_PATH=$libdir/pkgconfig\${PKG_CONFIG_PATH:+:\$PKG_CONFIG_PATH}
EOF
echo "$versions" >"$stamp"
