# Sourced by the end-to-end runners: require_tools TOOL... checks that the
# tools (and Python's Xlib and PIL) are there. Without them the tests are
# skipped (exit 77), except under CI, where they must run.
require_tools() {
  local missing=() tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  /usr/bin/python3 -c 'import Xlib, PIL' 2>/dev/null || missing+=("python3-xlib/python3-pil")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ -n "${CI:-}" ]; then
    echo "end-to-end tests need: ${missing[*]} (scripts/setup installs them)" >&2
    exit 1
  fi
  echo "skipped: ${missing[*]} not installed"
  exit 77
}
