#!/usr/bin/env bash
# rar20 as an everyday archiver: folders in and out (nested and empty
# folders, times, modes; links and special files skipped), an archive added
# to itself, adding to, deleting from and updating plain, solid and
# multi-volume archives, e without paths, -x on every command that takes it,
# --help and --version.
set -u
: "${RAR20:?}"
. "$(dirname "$0")/../support/checks.sh"

# What a tree holds: each path with its type, mode, time and size, and the files' bytes.
describe() { (cd "$1" && find . -mindepth 1 -printf '%p %y %m %TY%Tm%Td%TH%TM%TS %s\n' | sed 's/\.[0-9]*  */ /' |
  awk '$2 == "d" { $5 = "-" } { print }' | sort && find . -type f -exec cat {} + | cksum); }

mkdir -p tree/a/b/c tree/empty tree/ro
printf 'hello\n' > tree/a/one.txt
for i in $(seq 1 300); do echo "line $i"; done > tree/a/b/lines.txt
head -c 30000 /dev/urandom > tree/a/b/c/noise.bin
: > tree/ro/zero
# Stored times have a precision of 2 seconds.
find tree -exec touch -d '2020-01-01 00:00:00' {} +
chmod 0640 tree/a/one.txt
chmod 0750 tree/a/b
chmod 0555 tree/ro
touch -d '2001-02-03 04:05:06' tree/a/one.txt tree/empty
touch -d '2010-06-07 08:09:10' tree/a/b/c
cp -a tree plain
ln -s / tree/root
ln -s a/one.txt tree/link
mkfifo tree/fifo
/usr/bin/python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' tree/sock 2>/dev/null

# Folders: everything under them in name order, links and special files skipped by name.
err=$(timeout 20 "$RAR20" a t.rar tree 2>&1 >/dev/null)
[ $? -eq 0 ] || fail "a of a folder: $err"
for n in tree/root tree/link tree/fifo; do
  case $err in *"skipping '$n'"*) ;; *) fail "no message for $n: $err" ;; esac
done
names=$("$RAR20" l t.rar | awk 'NR > 1 { print $NF }' | sed '$d' | tr '\n' ' ')
[ "$names" = 'tree tree\a tree\a\b tree\a\b\c tree\a\b\c\noise.bin tree\a\b\lines.txt tree\a\one.txt tree\empty tree\ro tree\ro\zero ' ] ||
  fail "entries: $names"
"$RAR20" l t.rar | grep -F 'root' >/dev/null && fail "a link to / was followed"
"$RAR20" x t.rar out >/dev/null || fail "x of a folder's archive"
[ "$(describe out/tree)" = "$(describe plain)" ] || { fail "x did not give the tree back"; diff <(describe out/tree) <(describe plain); }
chmod -R u+w out plain tree/ro

# An archive added to itself: neither the old archive nor the one being written is added.
mkdir self && cp -a plain self/p
(cd self && "$RAR20" a arc.rar . 2>/dev/null && "$RAR20" a arc.rar . 2>/dev/null) || fail "a arc.rar ."
"$RAR20" l self/arc.rar | grep -E 'arc\.rar|\.rar20-' && fail "the archive was added to itself"
[ "$("$RAR20" l self/arc.rar | tail -1 | awk '{ print $3 }')" = 10 ] || fail "a arc.rar . twice: wrong entry count"

# A folder that changes while it is added: a good archive of what was read, or a refusal that leaves the old one.
mkdir busy && for i in $(seq 1 300); do head -c 3000 /dev/urandom > "busy/f$i"; done
"$RAR20" a -m5 busy.rar busy && cp busy.rar busy.old
(for i in $(seq 1 300); do rm -f "busy/f$i"; echo x > "busy/n$i"; done) &
"$RAR20" a -m5 busy.rar busy 2>/dev/null
rc=$?
wait
case $rc in
  0) "$RAR20" t busy.rar >/dev/null || fail "a of a changing folder gave a bad archive" ;;
  2) cmp -s busy.rar busy.old || fail "a refused a changing folder but changed the archive" ;;
  *) fail "a of a changing folder: exit $rc" ;;
esac

# Adding to a plain archive: a kept entry's packed bytes are copied (its -m5 size stays under -m1),
# one of the same name is replaced in its place, new ones come last.
mkdir add && for i in $(seq 1 400); do echo "text that repeats $((i % 7))"; done > add/a.txt
printf 'first\n' > add/b.txt
"$RAR20" a -m5 --mtime=1000000000 add.rar add/a.txt add/b.txt
packed=$("$RAR20" l add.rar | awk '$NF == "add\\a.txt" { print $2 }')
printf 'second\n' > add/b.txt && printf 'new\n' > add/c.txt
"$RAR20" a -m1 add.rar add/c.txt add/b.txt || fail "a to an existing archive"
[ "$("$RAR20" l add.rar | awk 'NR > 1 { print $NF }' | sed '$d' | tr '\n' ' ')" = 'add\a.txt add\b.txt add\c.txt ' ] ||
  fail "order after adding: $("$RAR20" l add.rar)"
[ "$("$RAR20" l add.rar | awk '$NF == "add\\a.txt" { print $2 }')" = "$packed" ] || fail "the kept entry was packed again"
[ "$("$RAR20" p add.rar add/b.txt)" = second ] || fail "the entry was not replaced"
"$RAR20" t add.rar >/dev/null || fail "t after adding"
"$RAR20" a -o add.rar add/c.txt && [ "$("$RAR20" l add.rar | tail -1 | awk '{ print $3 }')" = 1 ] || fail "-o did not start anew"
printf 'kept\n' > comment.txt
"$RAR20" a -zcomment.txt -s cm.rar add/a.txt && "$RAR20" a cm.rar add/b.txt && "$RAR20" d cm.rar add/a.txt >/dev/null &&
  [ "$("$RAR20" c cm.rar)" = kept ] || fail "the archive comment was not kept"
# File comments (stored ones, a Unicode name's too) stay with the kept entries through a, u and d, copied or
# packed again, in one archive or a set; an entry replaced by a file has none.
echo new > n.txt && echo newer > FILE2.TXT && touch -d '2030-01-01' FILE2.TXT
for kind in "" -s -v150; do
  cp "${QUINDORA_TESTDATA_DIR:?}/comments-stored.rar" fc.rar && cp "${QUINDORA_SOURCE_DIR:?}/fuzz/seeds/extract_fuzz/unicode-comments.rar" fu.rar
  # shellcheck disable=SC2086
  "$RAR20" a $kind fc.rar n.txt && "$RAR20" u fc.rar FILE2.TXT >/dev/null && "$RAR20" d fc.rar n.txt >/dev/null &&
    "$RAR20" a $kind fu.rar n.txt && "$RAR20" d fu.rar dir >/dev/null && "$RAR20" u fu.rar n.txt >/dev/null || fail "$kind: a, u and d of commented archives"
  [ "$("$RAR20" l fc.rar | grep -F 'Comment: ' | tr -s ' ' | tr '\n' '|')" = 'Comment: RARcomment| Comment: file1comment|' ] &&
    [ "$("$RAR20" c fc.rar)" = RARcomment ] || fail "$kind: the comments after a, u and d: $("$RAR20" l fc.rar)"
  [ "$("$RAR20" l fu.rar | grep -F -A1 'тест.txt' | tail -1)" = '    Comment: file comment' ] || fail "$kind: a Unicode name's file comment: $("$RAR20" l fu.rar)"
  "$RAR20" t fc.rar >/dev/null && "$RAR20" t fu.rar >/dev/null || fail "$kind: t of commented archives after a, u and d"
  rm -f fc.r* fu.r*
done
# Entries split across volumes: the comment stays in the first part.
cp "$QUINDORA_TESTDATA_DIR/comments-stored.rar" fc.rar && "$RAR20" a -v90 fc.rar n.txt && "$RAR20" a -v90 fc.rar FILE2.TXT &&
  "$RAR20" l fc.r00 | grep -F -A1 FILE1.TXT | grep -F 'Comment: file1comment' >/dev/null && "$RAR20" t fc.rar >/dev/null ||
  fail "a file comment in a set of small volumes: $("$RAR20" l fc.rar)"
# A set whose first volume holds only the archive's header keeps the size its later volumes show.
[ "$(stat -c %s fc.rar)" -lt 60 ] && "$RAR20" d fc.rar n.txt >/dev/null && "$RAR20" t fc.rar >/dev/null &&
  [ "$(stat -c %s fc.r00)" -le 90 ] || fail "d of a set whose first volume is short: $("$RAR20" l fc.rar 2>&1)"
rm -f fc.r*

printf 'not an archive\n' > notes.txt
"$RAR20" a notes.txt add/c.txt 2>/dev/null
[ $? -eq 2 ] && [ "$(cat notes.txt)" = 'not an archive' ] || fail "a to a file that is no archive"
"$RAR20" d notes.txt x 2>/dev/null
[ $? -eq 1 ] && [ "$(cat notes.txt)" = 'not an archive' ] || fail "d of a file that is no archive"
"$RAR20" d missing.rar x 2>/dev/null
[ $? -eq 2 ] || fail "d of a missing archive"

# Solid, plain and multi-volume archives: a, d and u keep them whole and keep their kind.
for kind in "" -s -v12k "-s -v12k"; do
  rm -rf k.r* kout
  # shellcheck disable=SC2086
  "$RAR20" a $kind -m3 --mtime=1000000000 k.rar plain/a 2>/dev/null || { fail "a $kind"; continue; }
  "$RAR20" a k.rar plain/empty plain/ro || fail "$kind: adding"
  touch -d '@1000000001' plain/a/one.txt   # within the stored time's 2 seconds: not newer
  "$RAR20" u k.rar plain/a >/dev/null || fail "$kind: u"
  case $kind in *-v*)
    [ -e k.r00 ] || fail "$kind: no longer a volume set"
    for v in k.r*; do [ "$(stat -c %s "$v")" -le 12288 ] || fail "$kind: $v is larger than the set's volumes"; done ;;
  esac
  "$RAR20" d k.rar 'plain/a/b/c' >/dev/null || fail "$kind: d"
  "$RAR20" t k.rar >/dev/null || fail "$kind: t after a, d and u"
  "$RAR20" x k.rar kout >/dev/null || fail "$kind: x"
  [ ! -e kout/plain/a/b/c ] && [ -e kout/plain/ro/zero ] && [ -d kout/plain/empty ] && cmp -s plain/a/b/lines.txt kout/plain/a/b/lines.txt ||
    fail "$kind: the tree after a, d and u"
  [ "$(stat -c %Y kout/plain/a/one.txt)" = 1000000000 ] || fail "$kind: u replaced an entry that is not newer"
  case $kind in *-s*) "$RAR20" l k.rar | grep -F 'S...' >/dev/null || fail "$kind: no longer solid" ;; esac
  touch -d '@1000000004' plain/a/one.txt
  "$RAR20" u k.rar plain/a/one.txt && "$RAR20" x -o k.rar kout plain/a/one.txt >/dev/null &&
    [ "$(stat -c %Y kout/plain/a/one.txt)" = 1000000004 ] || fail "$kind: u did not replace a newer file"
  "$RAR20" d k.rar '*' >/dev/null || fail "$kind: d of every entry"
  [ "$("$RAR20" l k.rar | tail -1 | awk '{ print $3 }')" = 0 ] && "$RAR20" t k.rar >/dev/null || fail "$kind: d of every entry"
  [ "$(ls k.r* | wc -l)" = 1 ] || fail "$kind: stale volumes after d: $(ls k.r*)"
  "$RAR20" d k.rar nothing 2>/dev/null
  [ $? -eq 1 ] || fail "$kind: d of a name that matches nothing"
done

# e: no paths; two entries of the same name are refused without -o.
mkdir -p e1 e2 && echo one > e1/same && echo two > e2/same
"$RAR20" a e.rar e1 e2
"$RAR20" e e.rar eout >/dev/null 2>eerr
[ $? -eq 1 ] && [ "$(ls eout)" = same ] && [ "$(cat eout/same)" = one ] && grep -F 'exists' eerr >/dev/null ||
  fail "e of a name collision"
"$RAR20" e -o e.rar eout >/dev/null && [ "$(cat eout/same)" = two ] || fail "e -o"

# -x on every command that takes it: by path, by last part, and a folder with all it holds.
"$RAR20" a -x'*.bin' -xempty x.rar plain
"$RAR20" l x.rar | grep -E 'noise|empty' >/dev/null && fail "a -x"
"$RAR20" u -x'*.bin' x.rar plain >/dev/null
"$RAR20" l x.rar | grep -E 'noise' >/dev/null && fail "u -x"
[ "$("$RAR20" t -x'plain/a' x.rar | wc -l)" = 4 ] || fail "t -x: $("$RAR20" t -x'plain/a' x.rar)"
"$RAR20" x -x'*.txt' x.rar xout >/dev/null && [ ! -e xout/plain/a/one.txt ] && [ -d xout/plain/ro ] || fail "x -x"
"$RAR20" e -xzero x.rar xe >/dev/null && [ "$(ls xe | tr '\n' ' ')" = 'lines.txt one.txt ' ] || fail "e -x: $(ls xe)"
[ "$("$RAR20" p -x'lines.txt' x.rar plain/a)" = hello ] || fail "p -x"
"$RAR20" t -x x.rar 2>/dev/null
[ $? -eq 2 ] || fail "a bare -x is no usage error"

# --help and no arguments: the usage on standard output, exit 0; --version too.
for args in --help ""; do
  # shellcheck disable=SC2086
  out=$("$RAR20" $args 2>/dev/null) && case $out in usage:*) true ;; *) false ;; esac || fail "rar20 $args"
done
"$RAR20" --version | grep -E '^rar20 ' >/dev/null || fail "--version"

finish "rar20 everyday: all checks passed"
