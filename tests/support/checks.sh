# The frame of the script tests, sourced at their start: a scratch folder,
# made the current one and removed at exit, a count of failed checks, and the
# closing verdict.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0

# fail WHAT: one failed check.
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# finish MESSAGE: exit 1 when a check failed, else say MESSAGE.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "$*"
}
