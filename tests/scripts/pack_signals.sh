#!/usr/bin/env bash
# rar20 a stopped by SIGINT, SIGQUIT, SIGTERM, SIGHUP or SIGKILL at random
# moments: no temporary file is ever left behind, and the archive is either
# what was there before, untouched, or the whole new one. A new archive and
# the volumes of a set are kept without a name until they are complete, so
# that even SIGKILL leaves nothing.
set -u
ulimit -c 0  # SIGQUIT's default action dumps core
# Job control: background runs keep SIGINT (a script's background commands
# would otherwise ignore it), and $! is rar20 itself.
set -m
shopt -s nullglob
: "${RAR20:?}"
. "$(dirname "$0")/../support/checks.sh"

# About 240 KB of text and 100 KB of noise: long enough to be stopped in the middle of packing.
awk 'BEGIN { for (i = 0; i < 12000; i++) printf "line %d: %d %d\n", i, (i * 7919) % 100003, i % 97 }' > in.txt
head -c 100000 /dev/urandom > in.bin
add=("$RAR20" a -m3 --mtime=0)
"$RAR20" a -m0 --mtime=0 old.rar in.bin || exit 1
now_ms() { date +%s%3N; }
start=$(now_ms)
"${add[@]}" new.rar in.txt in.bin || exit 1
span=$(($(now_ms) - start + 20))

# The same as a set of 16 KiB volumes: finished volumes wait without a name.
mkdir ref && "${add[@]}" -v16k ref/set.rar in.txt in.bin || exit 1

signals=(INT TERM HUP QUIT KILL)
runs=30
for i in $(seq 1 $runs); do
  sig=${signals[$((i / 3 % 5))]}
  # An archive that replaces another takes a temporary name for the moment of
  # its commit, which SIGKILL could cut.
  [ "$sig" = KILL ] && [ $((i % 3)) -eq 0 ] && sig=TERM
  delay=$((RANDOM % span))
  # A third of the runs replace an archive (-o), a third write a new one, a third a volume set.
  rm -rf out.rar v && mkdir v
  case $((i % 3)) in
    0) cp old.rar out.rar; "${add[@]}" -o out.rar in.txt in.bin 2>/dev/null & ;;
    1) "${add[@]}" out.rar in.txt in.bin 2>/dev/null & ;;
    2) "${add[@]}" -v16k v/set.rar in.txt in.bin 2>/dev/null & ;;
  esac
  pid=$!
  sleep "$((delay / 1000)).$(printf %03d $((delay % 1000)))"
  kill -s "$sig" "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  what="SIG$sig after $delay ms"
  left=$(ls -A . v | grep '^\.rar20-')
  [ -z "$left" ] || fail "$what left $left"
  rm -f .rar20-* v/.rar20-*
  if [ -e out.rar ]; then
    cmp -s out.rar new.rar || { [ $((i % 3)) -eq 0 ] && cmp -s out.rar old.rar; } ||
      fail "$what left a changed or partial archive"
  fi
  if [ "$sig" = KILL ]; then
    # Nothing cuts the commit short but SIGKILL: its volumes are then each whole.
    for f in v/*; do
      cmp -s "$f" "ref/${f#v/}" || fail "$what left a changed or partial $f"
    done
  elif [ -e v/set.rar ]; then
    diff -r v ref >/dev/null || fail "$what left a partial volume set"
  fi
done

finish "rar20 a: nothing left behind after $runs interrupted runs"
