#!/usr/bin/env bash
# rar20 a -v replaces an old set whole or not at all: every name of the new
# set is checked before the first is replaced, and the later volumes of a
# longer old set go with it (-o) or stop it (without -o), so that no stale
# volume is ever read as part of the new set.
set -u
: "${RAR20:?}"
. "$(dirname "$0")/../support/checks.sh"

head -c 40000 /dev/urandom > big.bin
head -c 9000 /dev/urandom > small.bin
head -c 40000 /dev/urandom > other.bin
add=("$RAR20" a -m0 --mtime=0)

# old/: a set of five volumes (set.rar, set.r00 .. set.r03); each case starts from a copy.
mkdir old && "${add[@]}" -v8k old/set.rar big.bin || exit 1
[ "$(ls old | wc -l)" -eq 5 ] || fail "setup: $(ls old | tr '\n' ' ')"
fresh() { rm -rf v ref && cp -a old v; }
# ref: the folder as the case made it, before rar20 runs.
unchanged() { diff -r --no-dereference ref v >/dev/null; }
no_temporaries() { [ -z "$(ls -A v | grep '^\.rar20-')" ]; }

# A later target name that can't be replaced: nothing is replaced.
for bad in link folder; do
  fresh
  rm v/set.r01
  case $bad in
    link) ln -s set.r02 v/set.r01 ;;
    folder) mkdir v/set.r01 ;;
  esac
  cp -a v ref
  "${add[@]}" -o -v8k v/set.rar other.bin 2>err.txt
  rc=$?
  [ $rc -eq 2 ] || fail "set.r01 a $bad: exit $rc, expected 2"
  grep -F "set.r01" err.txt >/dev/null || fail "set.r01 a $bad: the message does not name it: $(cat err.txt)"
  unchanged || fail "set.r01 a $bad: the old set changed"
  no_temporaries || fail "set.r01 a $bad: a temporary was left"
done

# With -o, a shorter new set takes the old set's place whole: no later volume stays.
fresh
"${add[@]}" -o -v8k v/set.rar small.bin || fail "a -o -v8k over a longer set"
[ "$(ls v | tr '\n' ' ')" = "set.r00 set.rar " ] || fail "volumes after -o: $(ls v | tr '\n' ' ')"
[ "$("$RAR20" t v/set.rar 2>&1)" = "OK small.bin" ] || fail "t of the new set: $("$RAR20" t v/set.rar 2>&1)"

# Without -o, a volume an old set left past the new set's last one is refused,
# even beside a set of one volume.
for stale in set.r00 set.r03; do
  rm -rf v && mkdir v && cp "old/$stale" v/
  "${add[@]}" -v1m v/set.rar small.bin 2>err.txt
  rc=$?
  [ $rc -eq 2 ] || fail "a stale $stale: exit $rc, expected 2"
  grep -F "$stale" err.txt >/dev/null && grep -F -- "-o" err.txt >/dev/null ||
    fail "a stale $stale: the message: $(cat err.txt)"
  [ "$(ls -A v)" = "$stale" ] || fail "a stale $stale: the folder holds $(ls -A v | tr '\n' ' ')"
done

# A stale name that is a symbolic link is refused even with -o.
fresh
rm v/set.r03 && ln -s set.r02 v/set.r03
cp -a v ref
"${add[@]}" -o -v8k v/set.rar small.bin 2>/dev/null
[ $? -eq 2 ] || fail "a stale symbolic link was not refused"
unchanged || fail "a stale symbolic link: the old set changed"

# More volumes than descriptors: those past them wait under temporary names,
# which the commit takes away.
rm -rf v && mkdir v
(ulimit -n 48 && "${add[@]}" -v1k v/set.rar big.bin) || fail "a -v1k with 48 descriptors"
[ "$(ls v | wc -l)" -gt 40 ] && [ "$("$RAR20" t v/set.rar 2>&1)" = "OK big.bin" ] || fail "the set of many volumes"
no_temporaries || fail "many volumes: a temporary was left"

finish "rar20 a -v: an old set is replaced whole or left as it was"
