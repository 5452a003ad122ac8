#!/usr/bin/env bash
# The Windows dependency build fetches its sources through deb-src entries
# derived from the machine's apt configuration (scripts/windows/apt-sources.sh).
# Each form a machine may have (the installer's one-line sources.list, deb822
# .sources files, both together, with options, comments and disabled
# stanzas) is derived, then handed to apt itself: `apt-get indextargets`
# reads the derived files as its only sources and must accept them and list
# exactly the expected source indexes.
set -euo pipefail
src=${QUINDORA_SOURCE_DIR:?}
command -v apt-get >/dev/null || { echo "skipped: no apt-get"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What apt makes of the entries in PARTS_DIR alone: one line per source index,
# "SITE SUITE COMPONENT FILE", sorted. Any complaint of apt's is a failure.
apt_reads() {
  local parts=$1 state=$work/apt-state
  mkdir -p "$state/lists/partial" "$state/cache"
  apt-get -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$parts" \
    -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" \
    indextargets --no-release-info 'Target-Of: deb-src' \
    --format '$(SITE) $(RELEASE) $(COMPONENT) $(SOURCESENTRY)' 2>"$work/apt.err" |
    sed 's| [^ ]*/\([^/ ]*\):[0-9]*$| \1|' | sort
  if [ -s "$work/apt.err" ]; then
    echo "apt said:" >&2 && cat "$work/apt.err" >&2
    return 1
  fi
}

# check NAME ETC_DIR EXPECTED: derives the entries of ETC_DIR for bookworm and
# compares what apt reads in them with EXPECTED.
check() {
  local name=$1 etc=$2 expected=$3 parts=$work/$1.parts
  mkdir -p "$parts"
  if ! "$src/scripts/windows/apt-sources.sh" "$parts" "$etc" bookworm; then
    fail "$name: no entries derived"
    return
  fi
  if ! apt_reads "$parts" >"$work/$name.read"; then
    fail "$name: apt does not accept the derived entries:" && head -n 20 "$parts"/*
    return
  fi
  if ! diff -u <(printf '%s\n' "$expected") "$work/$name.read"; then
    fail "$name: apt reads other source indexes than expected; derived:" && head -n 40 "$parts"/*
    return
  fi
  echo "ok: $name"
}

# What the Debian installer and debootstrap write: /etc/apt/sources.list only.
classic=$work/classic
mkdir -p "$classic/sources.list.d"
cat >"$classic/sources.list" <<'LIST'
#deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 NETINST with firmware 20240210-11:27]/ bookworm contrib main non-free-firmware
deb cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1 20240210-11:27]/ bookworm contrib main

deb http://deb.debian.org/debian/ bookworm main non-free-firmware
deb-src http://deb.debian.org/debian/ bookworm main non-free-firmware

deb http://security.debian.org/debian-security bookworm-security main non-free-firmware

# bookworm-updates, to get updates before a point release is made;
deb http://deb.debian.org/debian/ bookworm-updates main non-free-firmware # and a comment
LIST
check classic "$classic" "\
http://deb.debian.org/debian bookworm main quindora-src.list
http://deb.debian.org/debian bookworm non-free-firmware quindora-src.list
http://deb.debian.org/debian bookworm-updates main quindora-src.list
http://deb.debian.org/debian bookworm-updates non-free-firmware quindora-src.list
http://security.debian.org/debian-security bookworm-security main quindora-src.list
http://security.debian.org/debian-security bookworm-security non-free-firmware quindora-src.list"

# deb822 only, as Debian's container images have it, with the other things a
# .sources file may hold: comments inside a stanza, a key written into the
# file, lower-case field names, a disabled stanza, suites of other releases,
# a deb-src stanza of its own, and a repository that is not Debian's.
deb822=$work/deb822
mkdir -p "$deb822/sources.list.d"
cat >"$deb822/sources.list.d/debian.sources" <<'SOURCES'
# The machine's main sources.
Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb deb-src
URIs: http://security.invalid/debian-security
suites: bookworm-security trixie-security
components: main
architectures: amd64
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZTestKeyOnlyForTheSyntax
 =abcd
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
Enabled: no
URIs: http://off.invalid/debian
Suites: bookworm
Components: main

Types: deb-src
URIs: http://sources-only.invalid/debian
Suites: bookworm
Components: main
SOURCES
cat >"$deb822/sources.list.d/vendor.sources" <<'SOURCES'
Types: deb
URIs: http://vendor.invalid/apt
Suites: nodistro
Components: main
SOURCES
check deb822 "$deb822" "\
http://deb.debian.org/debian bookworm contrib quindora-src.sources
http://deb.debian.org/debian bookworm main quindora-src.sources
http://deb.debian.org/debian bookworm-updates contrib quindora-src.sources
http://deb.debian.org/debian bookworm-updates main quindora-src.sources
http://security.invalid/debian-security bookworm-security main quindora-src.sources"

# Both together: the installer's sources.list, and in sources.list.d a
# deb822 file and one-line files with options in brackets, beside a file apt
# does not read (any other extension).
both=$work/both
mkdir -p "$both/sources.list.d"
cp "$classic/sources.list" "$both/sources.list"
cat >"$both/sources.list.d/backports.sources" <<'SOURCES'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
cat >"$both/sources.list.d/extra.list" <<'LIST'
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://one.invalid/debian bookworm main
deb [ arch=amd64,i386 ] http://spaced.invalid/debian bookworm contrib
deb http://two.invalid/debian trixie main
deb http://cloud.invalid/apt cloud-sdk-bookworm main
LIST
echo 'deb http://off.invalid/debian bookworm main' >"$both/sources.list.d/off.list.disabled"
check both "$both" "$(sort <<EXPECTED
$(cat "$work/classic.read")
http://deb.debian.org/debian bookworm-backports main quindora-src.sources
http://one.invalid/debian bookworm main quindora-src.list
http://spaced.invalid/debian bookworm contrib quindora-src.list
EXPECTED
)"

# Nothing for this release: no file, and exit status 1, which deps.sh turns
# into a clear error. Files of an earlier run do not linger.
none=$work/none.parts
mkdir -p "$none"
touch "$none/quindora-src.list" "$none/quindora-src.sources"
status=0
"$src/scripts/windows/apt-sources.sh" "$none" "$both" noSuchRelease || status=$?
if [ "$status" != 1 ] || [ -n "$(ls -A "$none")" ]; then
  fail "a release without entries: exit status $status, files: $(ls -A "$none")"
else
  echo "ok: nothing for another release"
fi

[ "$failures" -eq 0 ] || exit 1
echo "every form's deb-src entries accepted by apt as expected"
