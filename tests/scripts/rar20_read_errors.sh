#!/usr/bin/env bash
# What rar20 says, and its exit status, when reading an archive fails (EIO)
# inside an entry's data, at a header, and inside a later volume of a set:
# strace makes one chosen read of the archive fail, as a bad sector would.
set -u
: "${RAR20:?}"
. "$(dirname "$0")/../support/checks.sh"
command -v strace >/dev/null || { echo "no strace: skipped"; exit 77; }
strace -qq -o /dev/null true 2>/dev/null || { echo "strace can't trace here: skipped"; exit 77; }

printf 'alpha\n' > a.txt
head -c 150000 /dev/zero | tr '\0' b > b.txt
printf 'gamma\n' > c.txt
"$RAR20" a -m0 s.rar a.txt b.txt c.txt >/dev/null || fail "a s.rar"
"$RAR20" a -m0 -v100k v.rar a.txt b.txt c.txt >/dev/null || fail "a -v100k v.rar"
# Stored, one after the other: the marker and main header (20 bytes), then
# each entry's 37-byte header and its data.
b_data=$((20 + 37 + 6 + 37))
c_header=$((b_data + 150000))

# with_eio FILE FROM COMMAND...: runs COMMAND with its first read of FILE at
# an offset of FROM or more failing with EIO. Which read that is, strace
# counts in a run of the same command before; $fresh runs before each.
# (LeakSanitizer can't run under ptrace: a sanitized rar20 leaves it out.)
fresh=:
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
with_eio() {
  local file=$1 from=$2 n
  shift 2
  eval "$fresh"
  strace -qq -o trace -P "$PWD/$file" -e trace=pread64 "$@" >/dev/null 2>&1
  n=$(sed -n 's/.*, \([0-9][0-9]*\)) *= .*/\1/p' trace | awk -v from="$from" '$1 >= from { print NR; exit }')
  [ -n "$n" ] || { fail "no read of $file at $from or after: $*"; return 1; }
  eval "$fresh"
  strace -qq -o /dev/null -P "$PWD/$file" -e trace=pread64 -e inject=pread64:error=EIO:when="$n" "$@"
}

# Inside an entry's data: the entry fails, the walk goes on.
out=$(with_eio s.rar $((b_data + 70000)) "$RAR20" t -mt1 s.rar 2>err)
rc=$?
[ $rc -eq 1 ] || fail "t, EIO in b.txt's data: exit $rc"
[ "$out" = "OK a.txt
FAILED b.txt: cannot read 's.rar': Input/output error
OK c.txt" ] || fail "t, EIO in b.txt's data: $out"
[ -s err ] && fail "t, EIO in b.txt's data, standard error: $(cat err)"

# x writes the entries that read well, and nothing of the one that failed.
fresh='rm -rf x2 && mkdir x2'
with_eio s.rar $((b_data + 70000)) "$RAR20" x s.rar x2 >out 2>err
rc=$?
fresh=:
[ $rc -eq 1 ] || fail "x, EIO in b.txt's data: exit $rc"
[ "$(cat out)" = "OK a.txt
OK c.txt" ] || fail "x, EIO in b.txt's data: $(cat out)"
[ "$(cat err)" = "FAILED b.txt: cannot read 's.rar': Input/output error" ] ||
  fail "x, EIO in b.txt's data, standard error: $(cat err)"
[ "$(ls -A x2 | tr '\n' ' ')" = "a.txt c.txt " ] || fail "x, EIO in b.txt's data, left: $(ls -A x2)"
cmp -s x2/a.txt a.txt && cmp -s x2/c.txt c.txt || fail "x, EIO in b.txt's data: a.txt or c.txt differ"

# At a header: the walk ends there, saying why.
out=$(with_eio s.rar "$c_header" "$RAR20" t -mt1 s.rar 2>err)
rc=$?
[ $rc -eq 1 ] || fail "t, EIO at c.txt's header: exit $rc"
[ "$out" = "OK a.txt
OK b.txt" ] || fail "t, EIO at c.txt's header: $out"
[ "$(cat err)" = "rar20: s.rar: cannot read 's.rar': Input/output error; nothing after it is read" ] ||
  fail "t, EIO at c.txt's header, standard error: $(cat err)"

# Inside a later volume: the message names it.
out=$(with_eio v.r00 1000 "$RAR20" t -mt1 v.rar 2>err)
rc=$?
[ $rc -eq 1 ] || fail "t, EIO in v.r00: exit $rc"
[ "$out" = "OK a.txt
FAILED b.txt: cannot read 'v.r00': Input/output error
OK c.txt" ] || fail "t, EIO in v.r00: $out"

finish "rar20 reports read errors: OK"
