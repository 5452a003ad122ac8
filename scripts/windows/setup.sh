#!/usr/bin/env bash
# Installs the Debian packages that the Windows build and its smoke test need
# (the Linux build's own come from scripts/setup).
set -euo pipefail
packages=(
  g++-mingw-w64-x86-64-posix  # the cross compilers, binutils and Windows headers
  dpkg-dev                    # unpacks the source packages that apt-get source fetches
  make pkg-config cmake
  nsis                        # makensis, which makes the installer
  wine64 xvfb python3-xlib python3-pil
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep 'install ok installed' >/dev/null || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
