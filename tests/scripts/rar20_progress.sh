#!/usr/bin/env bash
# rar20's progress line: on a terminal (standard error on a pseudo-terminal)
# a, u, x, e and t draw percent, name and rate in place, no more than ten
# times a second, and clear it at the end; -q, a pipe or a file get none.
set -u
: "${RAR20:?}"
. "$(dirname "$0")/../support/checks.sh"
command -v python3 >/dev/null || { echo "no python3: skipped"; exit 77; }

# on_pty COMMAND...: runs it with standard error on a pseudo-terminal and
# standard output in ./stdout; prints what the terminal got, as Python bytes,
# then the frames drawn and the seconds taken.
cat > on_pty.py <<'PY'
import os, pty, subprocess, sys, time
master, slave = pty.openpty()
start = time.monotonic()
with open("stdout", "wb") as out:
    p = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=out, stderr=slave)
os.close(slave)
got = b""
while True:
    try:
        chunk = os.read(master, 65536)
    except OSError:
        break
    if not chunk:
        break
    got += chunk
rc = p.wait()
print(repr(got))
print(got.count(b"%"), time.monotonic() - start)
sys.exit(rc)
PY
on_pty() { python3 on_pty.py "$@"; }

head -c 3000000 /dev/urandom > big.bin
mkdir -p dir && for i in $(seq 1 20000); do echo "line $i of some text"; done > dir/text.txt

check_line() {
  local what=$1 out=$2
  local line frames secs
  line=$(printf '%s\n' "$out" | head -1)
  read -r frames secs < <(printf '%s\n' "$out" | tail -1)
  case $line in *'\r'*'%  '*' MiB/s\x1b[K'*'\r\x1b[K'"'") ;; *) fail "$what: no progress line drawn and cleared: $line" ;; esac
  awk -v f="$frames" -v s="$secs" 'BEGIN { exit !(f <= 10 * s + 2) }' || fail "$what: $frames frames in $secs seconds"
}

out=$(on_pty "$RAR20" a -m5 p.rar big.bin dir) || fail "a under a terminal"
check_line "a" "$out"
case $out in *big.bin*) ;; *) fail "a: the name is not shown" ;; esac
touch -d tomorrow dir/text.txt
out=$(on_pty "$RAR20" u p.rar dir) || fail "u under a terminal"
check_line "u" "$out"
for cmd in "x p.rar xout:3" "e p.rar eout:2" "t p.rar:3"; do
  lines=${cmd#*:} cmd=${cmd%:*}
  # shellcheck disable=SC2086
  out=$(on_pty "$RAR20" $cmd) || fail "$cmd under a terminal"
  check_line "${cmd%% *}" "$out"
  grep -c '^OK ' stdout | grep -qx "$lines" || fail "${cmd%% *}: standard output lost its lines: $(cat stdout)"
done
"$RAR20" t p.rar | cmp -s - stdout || fail "t: standard output differs under a terminal"

# -q, and standard error that is no terminal: nothing.
for cmd in "a -q -o p.rar big.bin" "x -q -o p.rar xout" "t -q p.rar"; do
  # shellcheck disable=SC2086
  out=$(on_pty "$RAR20" $cmd) || fail "$cmd"
  [ "$(printf '%s\n' "$out" | head -1)" = "b''" ] || fail "$cmd: drew $out"
done
for cmd in "a -o p.rar big.bin" "x -o p.rar xout" "e -o p.rar eout" "t p.rar"; do
  # shellcheck disable=SC2086
  [ -z "$("$RAR20" $cmd 2>&1 >/dev/null | cat)" ] || fail "$cmd: progress on a pipe"
done

finish "rar20 progress: all checks passed"
