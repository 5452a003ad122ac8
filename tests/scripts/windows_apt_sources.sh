#!/usr/bin/env bash
# The Windows dependency build fetches its sources through deb-src entries
# derived from the machine's apt configuration (scripts/windows/apt-sources.sh):
# both formats, only this release's suites, options and keyrings kept,
# comments and disabled entries left out.
set -euo pipefail
src=${QUINDORA_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/etc/sources.list.d"

cat >"$work/etc/sources.list.d/main.sources" <<'SOURCES'
Types: deb
# a mirror's comment
URIs: http://mirror.invalid/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://other.invalid/apt
Suites: nodistro
Components: main

Types: deb deb-src
URIs: http://security.invalid/debian-security
Suites: bookworm-security trixie-security
Components: main

Types: deb
Enabled: no
URIs: http://off.invalid/debian
Suites: bookworm
Components: main
SOURCES
cat >"$work/etc/sources.list" <<'LIST'
# deb http://commented.invalid/debian bookworm main
deb [arch=amd64 signed-by=/k.gpg] http://one.invalid/debian bookworm-backports main
deb http://two.invalid/debian trixie main
deb-src http://three.invalid/debian bookworm main
deb http://cloud.invalid/apt cloud-sdk-bookworm main
LIST
echo 'deb http://off.invalid/debian bookworm main' >"$work/etc/sources.list.d/off.list.disabled"

"$src/scripts/windows/apt-sources.sh" "$work/etc" bookworm >"$work/out"
cat >"$work/expected" <<'EXPECTED'
Types: deb-src
URIs: http://mirror.invalid/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://security.invalid/debian-security
Suites: bookworm-security
Components: main

deb-src [arch=amd64 signed-by=/k.gpg] http://one.invalid/debian bookworm-backports main
EXPECTED
if ! diff -u "$work/expected" "$work/out"; then
  echo "FAIL: apt-sources.sh derived other deb-src entries than expected"
  exit 1
fi

# A configuration with nothing for this release derives nothing, and says so
# through an empty output, which deps.sh turns into a clear error.
"$src/scripts/windows/apt-sources.sh" "$work/etc" noSuchRelease >"$work/none"
[ ! -s "$work/none" ] || { echo "FAIL: entries derived for a release that has none"; cat "$work/none"; exit 1; }
echo "deb-src entries derived as expected"
