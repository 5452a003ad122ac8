#!/usr/bin/env bash
# rar20 x stopped by SIGINT, SIGQUIT, SIGTERM or SIGHUP at random moments: nothing
# named is left behind, and each file is either what was there before,
# untouched, or the whole new one. Half of the runs take the path of file
# systems without unnamed files (O_TMPFILE), where a temporary name is used;
# half unpack the packed entries on four threads, each file waiting for its
# turn to be named.
set -u
ulimit -c 0  # SIGQUIT's default action dumps core
# Job control: background runs keep SIGINT, and $! is rar20 itself.
set -m
shopt -s nullglob
: "${RAR20:?}"
. "$(dirname "$0")/../support/checks.sh"

mkdir in
head -c 16000000 /dev/urandom > in/big.bin
printf 'small\n' > in/small.txt
printf 'last\n' > in/last.txt
for k in 1 2 3 4; do seq $k 4 300000 > in/t$k.txt; done
# Packed entries, which wait with their files unnamed while the stored one is written.
"$RAR20" a -m1 --mtime=0 test.rar in/small.txt in/t1.txt in/t2.txt in/t3.txt in/t4.txt >/dev/null || exit 1
"$RAR20" a -m0 --mtime=0 test.rar in/big.bin in/last.txt >/dev/null || exit 1
now_ms() { date +%s%3N; }
start=$(now_ms)
"$RAR20" x test.rar whole >/dev/null || exit 1
span=$(($(now_ms) - start + 20))

signals=(INT TERM HUP QUIT)
runs=16
for i in $(seq 1 $runs); do
  sig=${signals[$((i / 2 % 4))]}
  delay=$((RANDOM % span))
  named=$((i % 2))
  rm -rf out && mkdir -p out/in
  # Every fourth run replaces files that are there (-o).
  opts=(-mt$((i / 8 % 2 * 3 + 1)))
  if [ $((i % 4)) -ge 2 ]; then
    printf 'old\n' > out/in/big.bin
    opts+=(-o)
  fi
  if [ "$named" -eq 1 ]; then
    RAR20_NAMED_TEMPORARIES=1 "$RAR20" x "${opts[@]}" test.rar out >/dev/null 2>&1 &
  else
    "$RAR20" x "${opts[@]}" test.rar out >/dev/null 2>&1 &
  fi
  pid=$!
  sleep "$((delay / 1000)).$(printf %03d $((delay % 1000)))"
  kill -s "$sig" "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  what="SIG$sig after $delay ms (named temporaries: $named, options: ${opts[*]:-none})"
  left=$(find out -name '.rar20-*')
  [ -z "$left" ] || fail "$what left $left"
  for f in out/in/*; do
    case $f in
      out/in/big.bin) cmp -s "$f" in/big.bin || [ "$(cat "$f")" = old ] || fail "$what left a partial $f" ;;
      out/in/small.txt | out/in/last.txt | out/in/t?.txt) cmp -s "$f" "in/${f#out/in/}" || fail "$what left a partial $f" ;;
      *) fail "$what left $f" ;;
    esac
  done
done

finish "rar20 x: nothing left behind after $runs interrupted runs"
