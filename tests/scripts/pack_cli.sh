#!/usr/bin/env bash
# rar20 a from the command line: every level and option gives an archive that
# rar20 t accepts and rar20 x restores; --mtime makes builds reproducible;
# refusals leave no archive and no temporary file behind; -o, permissions,
# special files, long names; volume sets, comments, Unicode names, local times.
set -u
: "${RAR20:?}"
. "$(dirname "$0")/../support/checks.sh"

mkdir -p in/dir
printf 'hello\n' > in/a.txt
: > in/empty
head -c 20000 /dev/urandom > in/dir/noise.bin
for i in $(seq 1 400); do echo "line $i of a text that repeats itself"; done > in/dir/text.txt
files=(in/a.txt in/empty in/dir/noise.bin in/dir/text.txt)

for opts in "-m0" "-m1" "-m3" "-m5" "-m3 -mm" "-m5 -mm -s" "-s" "-m1 -s"; do
  rm -rf out && mkdir out
  # shellcheck disable=SC2086
  "$RAR20" a -o $opts --mtime=0 test.rar "${files[@]}" || { fail "a $opts"; continue; }
  "$RAR20" t test.rar > /dev/null || fail "t after a $opts"
  "$RAR20" x test.rar out > /dev/null || fail "x after a $opts"
  for f in "${files[@]}"; do
    cmp -s "$f" "out/$f" || fail "$f differs after a $opts"
  done
done

# Names are stored with backslashes and found again with slashes.
"$RAR20" l test.rar | grep -F 'in\dir\text.txt' >/dev/null || fail "name not stored with backslashes"

# Reproducible: the same command twice gives the same bytes.
"$RAR20" a -m5 -mm -s --mtime=1000000000 one.rar "${files[@]}" &&
  touch in/a.txt && sleep 1 &&
  "$RAR20" a -m5 -mm -s --mtime=1000000000 two.rar "${files[@]}" &&
  cmp -s one.rar two.rar || fail "two runs gave different archives"

# Failures: exit 2, a one-line message, the old archive untouched, nothing left over.
cp one.rar keep.rar
check_refused() {
  local what=$1; shift
  local err
  err=$("$RAR20" a -o "$@" 2>&1 >/dev/null)
  local rc=$?
  [ "$rc" -eq 2 ] || fail "$what: exit $rc, expected 2"
  [ -n "$err" ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: message '$err'"
  cmp -s one.rar keep.rar || fail "$what: the old archive changed"
  [ -z "$(ls -A | grep '^\.rar20-')" ] || fail "$what: a temporary file was left"
}
check_refused "missing input" one.rar in/a.txt in/nope
check_refused "a name leaving the folder" one.rar ../"$(basename "$work")"/in/a.txt
check_refused "bad option" -m9 one.rar in/a.txt
check_refused "bad time" --mtime=soon one.rar in/a.txt
check_refused "no files" one.rar
# Names that x would refuse or write elsewhere.
printf 'x' > 'C:drive.txt'
printf 'x' > 'bs\name.txt'
check_refused "a name x refuses" one.rar 'C:drive.txt'
check_refused "a backslash in a name" one.rar 'bs\name.txt'
"$RAR20" a -o one.rar 'bs\name.txt' 2>&1 | grep -F "bs\name.txt" >/dev/null || fail "the refusal does not name the file"
if truncate -s 2147483648 big 2>/dev/null; then
  check_refused "a file of 2 GiB" one.rar big
  "$RAR20" a -o one.rar big 2>&1 | grep "2 GiB" >/dev/null || fail "the size refusal does not say why"
fi
[ ! -e none.rar ] || fail "setup"
"$RAR20" a none.rar in/nope 2>/dev/null
[ ! -e none.rar ] || fail "an archive was written for a missing input"

# An existing file is replaced only with -o, and keeps its permission bits.
printf 'my notes\n' > notes.txt
chmod 0640 notes.txt
err=$("$RAR20" a notes.txt in/a.txt 2>&1)
[ $? -eq 2 ] || fail "an existing file was not refused without -o"
[ "$(cat notes.txt)" = "my notes" ] || fail "an existing file was touched without -o"
case $err in *"-o"*) ;; *) fail "the refusal does not mention -o: $err" ;; esac
"$RAR20" a -o notes.txt in/a.txt || fail "-o did not replace"
"$RAR20" t notes.txt >/dev/null || fail "the replaced file is no good archive"
[ "$(stat -c %a notes.txt)" = 640 ] || fail "mode $(stat -c %a notes.txt) after -o, expected 640"
umask 027
"$RAR20" a fresh.rar in/a.txt && [ "$(stat -c %a fresh.rar)" = 640 ] || fail "a new archive ignores the umask"
umask 022

# A symbolic link as ARCHIVE is refused, with or without -o; link and target stay.
cp one.rar target.rar
ln -s target.rar link.rar
for o in "" -o; do
  # shellcheck disable=SC2086
  "$RAR20" a $o link.rar in/a.txt 2>/dev/null
  [ $? -eq 2 ] || fail "a symbolic link as ARCHIVE was not refused ($o)"
done
[ -L link.rar ] && cmp -s one.rar target.rar || fail "the link or its target changed"

# Inputs that are not regular files are refused at once: a FIFO (no writer),
# a device, a socket.
mkfifo ff
specials=(ff /dev/null)
/usr/bin/python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' sock 2>/dev/null &&
  specials+=(sock)
for f in "${specials[@]}"; do
  err=$(timeout 10 "$RAR20" a special.rar "$f" 2>&1)
  rc=$?
  [ $rc -eq 2 ] || fail "$f as input: exit $rc, expected 2"
  case $err in *"not a regular file"*) ;; *) fail "$f as input: '$err'" ;; esac
done
[ ! -e special.rar ] || fail "an archive was written for a special file"

# Archive names of 249 to 255 characters work (the temporary name stays short).
for n in 249 255; do
  long=$(printf "%${n}s" "" | tr ' ' 'n')
  "$RAR20" a "$long" in/a.txt && "$RAR20" t "$long" >/dev/null || fail "an archive name of $n characters"
  "$RAR20" a -o "$long" in/empty || fail "replacing an archive of a $n-character name"
  rm -f "$long"
done

# -vSIZE: NAME.rar, NAME.r00, ..., none larger than SIZE; the set is all new or refused whole.
mkdir vols
"$RAR20" a -v8k --mtime=0 vols/set.rar in/dir/noise.bin in/dir/text.txt in/a.txt || fail "a -v8k"
names=$(ls vols | tr '\n' ' ')
[ "$names" = "set.r00 set.r01 set.rar " ] || fail "volume names: $names"
for v in vols/*; do
  [ "$(stat -c %s "$v")" -le 8192 ] || fail "$v is larger than 8 KiB"
done
rm vols/set.rar
"$RAR20" a -v8k --mtime=0 vols/set.rar in/dir/noise.bin in/dir/text.txt 2>/dev/null
[ $? -eq 2 ] && [ ! -e vols/set.rar ] || fail "an existing later volume was replaced without -o"
"$RAR20" a -o -v8k --mtime=0 vols/set.rar in/dir/noise.bin in/dir/text.txt && [ -e vols/set.rar ] ||
  fail "-o did not replace a volume set"
for bad in -v0 -vk -v12x -v99999999999999999999; do
  "$RAR20" a "$bad" x.rar in/a.txt 2>/dev/null
  [ $? -eq 2 ] || fail "$bad was not refused"
done
err=$("$RAR20" a -v8k set.zip in/a.txt 2>&1)
[ $? -eq 2 ] && case $err in *".rar"*) true ;; *) false ;; esac || fail "-v with a name not ending in .rar: $err"
err=$("$RAR20" a -v60 tiny.rar in/a.txt 2>&1)
[ $? -eq 2 ] && [ ! -e tiny.rar ] && case $err in *"can't hold"*) true ;; *) false ;; esac ||
  fail "a volume size too small for a header: $err"
[ -z "$(ls -A vols | grep '^\.rar20-')" ] || fail "a temporary volume was left"

# -zFILE attaches the archive comment: main HEAD_FLAGS 0x02, the comment block after 13 bytes.
printf 'Quindora pictures\n' > comment.txt
"$RAR20" a -zcomment.txt --mtime=0 commented.rar in/a.txt || fail "a -z"
[ "$(od -An -tx1 -j10 -N1 commented.rar | tr -d ' ')" = 02 ] || fail "no comment flag"
[ "$(tail -c +34 commented.rar | head -c 18)" = "$(cat comment.txt)" ] || fail "the comment is not stored"
"$RAR20" t commented.rar >/dev/null || fail "the entries after a comment"
head -c 70000 /dev/zero > huge.txt
"$RAR20" a -zhuge.txt huge.rar in/a.txt 2>/dev/null
[ $? -eq 2 ] && [ ! -e huge.rar ] || fail "a comment over 65,535 bytes was not refused"
# A file that reports no size (as those of /proc do) is read to its end.
"$RAR20" a -z/proc/self/status proc.rar in/a.txt || fail "a -z/proc/self/status"
"$RAR20" c proc.rar | head -1 | grep '^Name:' >/dev/null || fail "the comment of /proc/self/status is not stored"
"$RAR20" a -zff huge.rar in/a.txt 2>/dev/null
[ $? -eq 2 ] || fail "a FIFO as the comment was not refused"

# Names beyond ASCII get HEAD_FLAGS 0x200 and their Unicode form.
printf 'x' > 'тест.txt'
"$RAR20" a --mtime=0 unicode.rar 'тест.txt' || fail "a of a Cyrillic name"
[ "$(od -An -tx1 -j23 -N2 unicode.rar | tr -d ' ')" = 8082 ] || fail "no Unicode flag"

# Times are local: the same moment, three hours east, is three hours later.
TZ=UTC0 "$RAR20" a --mtime=1000000000 utc.rar in/a.txt && TZ=XST-3 "$RAR20" a --mtime=1000000000 east.rar in/a.txt ||
  fail "a with TZ"
[ "$(od -An -tx1 -j40 -N4 utc.rar | tr -d ' ')" = d40d292b ] || fail "FTIME under UTC"
[ "$(od -An -tx1 -j40 -N4 east.rar | tr -d ' ')" = d425292b ] || fail "FTIME three hours east"

# Round trips through the reader: volume sets (solid or not, an entry that
# does not shrink stored across volumes), the comment, Unicode names, times.
mkdir rt 'rt/Ωdir'
cp in/dir/text.txt rt/text.txt
cp in/dir/noise.bin rt/noise.bin
printf 'x' > 'rt/Ωdir/日本😀.bin'
printf 'привет\n' > 'rt/тест.txt'
for i in $(seq 1 200); do echo "A comment that repeats, line $((i % 3))"; done > rt/comment.txt
for solid in "" -s; do
  rm -rf rt/set.* rt/out
  (cd rt && TZ=XST-3 "$RAR20" a $solid -m3 -v6k -zcomment.txt --mtime=1000000000 set.rar \
      text.txt noise.bin 'Ωdir/日本😀.bin' 'тест.txt') || { fail "a $solid -v6k"; continue; }
  [ "$(ls rt | grep -c '^set\.')" -ge 4 ] || fail "a $solid -v6k: too few volumes"
  "$RAR20" t rt/set.rar >/dev/null || fail "t of the set written by a $solid -v6k"
  "$RAR20" c rt/set.rar | cmp -s - rt/comment.txt || fail "c after a $solid -z"
  "$RAR20" l rt/set.rar | grep -F 'Ωdir\日本😀.bin' >/dev/null || fail "l does not show the Unicode name"
  TZ=XST-3 "$RAR20" x rt/set.rar rt/out >/dev/null || fail "x of the set written by a $solid -v6k"
  for f in text.txt noise.bin 'Ωdir/日本😀.bin' 'тест.txt'; do
    cmp -s "rt/$f" "rt/out/$f" || fail "$f differs after a $solid -v6k and x"
  done
  [ "$(stat -c %Y rt/out/text.txt)" = 1000000000 ] || fail "the time did not come back: $(stat -c %Y rt/out/text.txt)"
done

[ -z "$(ls -A | grep '^\.rar20-')" ] || fail "a temporary file was left"

finish "rar20 a: all checks passed"
