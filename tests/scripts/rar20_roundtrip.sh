#!/usr/bin/env bash
# What rar20 a writes, rar20 reads back: a volume set (-v), an archive comment
# (-z, stored and packed), names beyond ASCII, and times, which both sides
# take as local time.
set -u
: "${RAR20:?}"
. "$(dirname "$0")/../support/checks.sh"

mkdir -p in/dir
head -c 30000 /dev/urandom > in/dir/noise.bin
for i in $(seq 1 600); do echo "line $i of a text that repeats itself"; done > in/dir/text.txt
printf 'last\n' > in/last.txt

# A volume set: every volume followed from the first, entries split over them.
mkdir vols
"$RAR20" a -v8k --mtime=0 vols/set.rar in/dir/noise.bin in/dir/text.txt in/last.txt >/dev/null || fail "a -v8k"
[ "$("$RAR20" t vols/set.rar)" = "$(printf 'OK in\\dir\\noise.bin\nOK in\\dir\\text.txt\nOK in\\last.txt')" ] ||
  fail "t of the set"
"$RAR20" x vols/set.rar out >/dev/null || fail "x of the set"
for f in in/dir/noise.bin in/dir/text.txt in/last.txt; do
  cmp -s "$f" "out/$f" || fail "$f differs after the set"
done
"$RAR20" l vols/set.rar | grep -F '...V  in\dir\noise.bin' >/dev/null || fail "l does not mark the split entry"
"$RAR20" p vols/set.rar 'in/last.txt' | cmp -s - in/last.txt || fail "p of the set's last entry"
mv vols/set.r00 vols/gone
"$RAR20" t vols/set.rar >t.out 2>/dev/null && fail "t with a volume missing passed"
grep -F "needs volume 'vols/set.r00', which is missing" t.out >/dev/null || fail "the missing volume is not named"
mv vols/gone vols/set.r00

# The archive comment, byte for byte: a short one stored, a long one packed.
printf 'Quindora pictures\r\n\tsecond line\r\n' > short.txt
for i in $(seq 1 200); do echo "comment line $i, much like the others"; done > long.txt
for c in short.txt long.txt; do
  "$RAR20" a -z"$c" --mtime=0 "c-$c.rar" in/last.txt || fail "a -z$c"
  "$RAR20" c "c-$c.rar" | cmp -s - "$c" || fail "c does not give $c back"
  "$RAR20" t "c-$c.rar" >/dev/null || fail "the entries after $c"
done
"$RAR20" l c-short.txt.rar | head -2 | cmp -s - <(printf 'Comment: Quindora pictures\n         \\x09second line\n') ||
  fail "l does not show the comment"

# Names beyond ASCII: written in their Unicode form, read back as UTF-8.
mkdir names
printf 'cyrillic' > 'names/тест.txt'
printf 'emoji' > 'names/😀 smile.txt'
(cd names && "$RAR20" a --mtime=0 ../unicode.rar 'тест.txt' '😀 smile.txt') || fail "a of names beyond ASCII"
[ "$("$RAR20" t unicode.rar)" = "$(printf 'OK тест.txt\nOK 😀 smile.txt')" ] || fail "t of names beyond ASCII"
"$RAR20" x unicode.rar uout >/dev/null || fail "x of names beyond ASCII"
cmp -s 'uout/тест.txt' 'names/тест.txt' && cmp -s 'uout/😀 smile.txt' 'names/😀 smile.txt' ||
  fail "names beyond ASCII did not come back"

# Times: written and read as local time, in any zone the two agree on.
for tz in UTC0 XST-3 EST5EDT; do
  rm -rf tout
  TZ=$tz "$RAR20" a -o --mtime=1000000000 time.rar in/last.txt >/dev/null &&
    TZ=$tz "$RAR20" x time.rar tout >/dev/null || fail "a and x under TZ=$tz"
  [ "$(stat -c %Y tout/in/last.txt)" = 1000000000 ] || fail "the time did not come back under TZ=$tz"
done

finish "rar20: what a writes, l, t, x, p and c read back"
