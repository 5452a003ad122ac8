# Sourced: minimal Debian roots for the tests that play the game on another
# release, made with debootstrap from the machine's own Debian mirror, and
# commands run inside them. Needs root (debootstrap, chroot, mount namespaces).
#
#   debian_mirror                  the URI of the machine's Debian archive
#   make_base_root DIR SUITE       debootstrap --variant=minbase SUITE into DIR
#   copy_root FROM TO              a copy to change without touching FROM
#   in_root DIR COMMAND...         COMMAND in DIR as its root, with /proc, the
#                                  host's X sockets (/tmp/.X11-unix) and its
#                                  name servers; the mounts live in a mount
#                                  namespace of the command's own, so none
#                                  outlives it and removing DIR removes no
#                                  file of the host's

_root_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The machine's apt sources, in one-line or deb822 form, read as the Windows
# build reads them (scripts/windows/apt-sources.sh): the first entry for this
# release's own suite (not -updates or -security) names the mirror.
debian_mirror() {
  local work codename uri
  work=$(mktemp -d)
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if "$_root_here/../../scripts/windows/apt-sources.sh" "$work" /etc/apt "$codename"; then
    uri=$(cat "$work"/quindora-src.sources 2>/dev/null | awk -v rel="$codename" '
      /^$/ { if (ours && uri != "") { print uri; exit } ours = 0; uri = "" }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == rel) ours = 1 }
      tolower($1) == "uris:" { uri = $2 }
      END { if (ours && uri != "") print uri }' | head -n1)
    [ -n "$uri" ] || uri=$(cat "$work"/quindora-src.list 2>/dev/null | awk -v rel="$codename" '
      { i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) == rel) { print $i; exit } }')
  fi
  rm -rf "$work"
  [ -n "$uri" ] || { echo "no Debian mirror for $codename in /etc/apt" >&2; return 1; }
  echo "$uri"
}

make_base_root() {
  local dir=$1 suite=$2 mirror
  mirror=$(debian_mirror)
  debootstrap --variant=minbase "$suite" "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 ||
    { tail -n 20 "$dir.debootstrap.log"; echo "debootstrap $suite from $mirror failed" >&2; return 1; }
  rm -f "$dir.debootstrap.log"
  # apt-get in the root asks the same mirror; nothing asks for questions.
  echo "deb $mirror $suite main" >"$dir/etc/apt/sources.list"
}

copy_root() {
  cp -a "$1" "$2"
}

in_root() {
  local dir=$1
  shift
  cp -L /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
  mkdir -p "$dir/tmp/.X11-unix"
  unshare --mount --propagation private -- /bin/sh -c '
    dir=$1; shift
    mount -t proc proc "$dir/proc" &&
    { [ ! -d /tmp/.X11-unix ] || mount --bind /tmp/.X11-unix "$dir/tmp/.X11-unix"; } &&
    exec chroot "$dir" "$@"' sh "$dir" \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/usr/games HOME=/root \
      LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive ${DISPLAY:+DISPLAY=$DISPLAY} \
      ${SDL_VIDEODRIVER:+SDL_VIDEODRIVER=$SDL_VIDEODRIVER} \
      ${SDL12COMPAT_WINDOW_SCALING:+SDL12COMPAT_WINDOW_SCALING=$SDL12COMPAT_WINDOW_SCALING} \
      ${SDL12COMPAT_SCALE_METHOD:+SDL12COMPAT_SCALE_METHOD=$SDL12COMPAT_SCALE_METHOD} "$@"
}

# Ends whatever still runs inside DIR (a test that failed half-way).
kill_root_processes() {
  local dir pid
  dir=$(realpath "$1")
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$dir" ] && kill -9 "${pid#/proc/}" 2>/dev/null
  done
  return 0
}
