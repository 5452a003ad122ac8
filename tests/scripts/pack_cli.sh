#!/usr/bin/env bash
# rar20 a from the command line: every level and option gives an archive that
# rar20 t accepts and rar20 x restores; --mtime makes builds reproducible;
# refusals leave no archive and no temporary file behind.
set -u
: "${RAR20:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir -p in/dir
printf 'hello\n' > in/a.txt
: > in/empty
head -c 20000 /dev/urandom > in/dir/noise.bin
for i in $(seq 1 400); do echo "line $i of a text that repeats itself"; done > in/dir/text.txt
files=(in/a.txt in/empty in/dir/noise.bin in/dir/text.txt)

for opts in "-m0" "-m1" "-m3" "-m5" "-m3 -mm" "-m5 -mm -s" "-s" "-m1 -s"; do
  rm -rf out && mkdir out
  # shellcheck disable=SC2086
  "$RAR20" a $opts --mtime=0 test.rar "${files[@]}" || { fail "a $opts"; continue; }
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
  err=$("$RAR20" a "$@" 2>&1 >/dev/null)
  local rc=$?
  [ "$rc" -eq 2 ] || fail "$what: exit $rc, expected 2"
  [ -n "$err" ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] || fail "$what: message '$err'"
  cmp -s one.rar keep.rar || fail "$what: the old archive changed"
  [ -z "$(ls one.rar.* 2>/dev/null)" ] || fail "$what: a temporary file was left"
}
check_refused "missing input" one.rar in/a.txt in/nope
check_refused "a folder" one.rar in/dir
check_refused "a name leaving the folder" one.rar ../"$(basename "$work")"/in/a.txt
check_refused "bad option" -m9 one.rar in/a.txt
check_refused "bad time" --mtime=soon one.rar in/a.txt
check_refused "no files" one.rar
if truncate -s 2147483648 big 2>/dev/null; then
  check_refused "a file of 2 GiB" one.rar big
  "$RAR20" a one.rar big 2>&1 | grep "2 GiB" >/dev/null || fail "the size refusal does not say why"
fi
[ ! -e none.rar ] || fail "setup"
"$RAR20" a none.rar in/nope 2>/dev/null
[ ! -e none.rar ] || fail "an archive was written for a missing input"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "rar20 a: all checks passed"
