#!/usr/bin/env bash
# Runs end-to-end test modules of this folder against the built game:
#   run_suite.sh MODULE...
# Needs QUINDORA (the built game; its folder holds arial.ttf) and
# QUINDORA_SOURCE_DIR; RAR20 and QUINDORA_BUILD_DIR are used when set.
# Without Xvfb, xdotool or Python's Xlib and PIL the tests are skipped
# (exit 77), except under CI, where they must run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3

missing=()
for tool in Xvfb xdotool cc pkg-config; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
"$python" -c 'import Xlib, PIL' 2>/dev/null || missing+=("python3-xlib/python3-pil")
if [ ${#missing[@]} -gt 0 ]; then
  if [ -n "${CI:-}" ]; then
    echo "end-to-end tests need: ${missing[*]} (scripts/setup installs them)" >&2
    exit 1
  fi
  echo "skipped: ${missing[*]} not installed"
  exit 77
fi
: "${QUINDORA:?the built game}" "${QUINDORA_SOURCE_DIR:?the source tree}"

cd "$here"
export PYTHONDONTWRITEBYTECODE=1
# The whole run is bounded even if something below hangs.
exec timeout -k 10 "${E2E_TIMEOUT:-900}" "$python" -m unittest -v "$@"
