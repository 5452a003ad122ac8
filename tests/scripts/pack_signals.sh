#!/usr/bin/env bash
# rar20 a stopped by SIGINT, SIGTERM or SIGHUP at random moments: no
# temporary file is ever left behind, and the archive is either what was
# there before, untouched, or the whole new one.
set -u
# Job control: background runs keep SIGINT (a script's background commands
# would otherwise ignore it), and $! is rar20 itself.
set -m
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

# The same as a set of 16 KiB volumes: finished volumes wait under temporary names.
mkdir ref && "${add[@]}" -v16k ref/set.rar in.txt in.bin || exit 1

signals=(INT TERM HUP)
runs=24
for i in $(seq 1 $runs); do
  sig=${signals[$((i / 3 % 3))]}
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
  if [ -e v/set.rar ]; then
    diff -r v ref >/dev/null || fail "$what left a partial volume set"
  fi
done

finish "rar20 a: nothing left behind after $runs interrupted runs"
