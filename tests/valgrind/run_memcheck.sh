#!/usr/bin/env bash
# A whole session of the built game under valgrind's memcheck, in a real
# window under Xvfb (see memcheck_session.py). Needs QUINDORA, RAR20 and
# QUINDORA_SOURCE_DIR like the end-to-end tests; the log goes to
# $QUINDORA_BUILD_DIR/e2e-artifacts/memcheck.log.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../e2e/requirements.sh"
require_tools Xvfb xdotool valgrind
: "${QUINDORA:?the built game}" "${RAR20:?the built rar20}" "${QUINDORA_SOURCE_DIR:?the source tree}"
# The tests run from their own folder: paths given relative to here count.
QUINDORA="$(realpath "$QUINDORA")" RAR20="$(realpath "$RAR20")"
QUINDORA_SOURCE_DIR="$(realpath "$QUINDORA_SOURCE_DIR")"
[ -z "${QUINDORA_BUILD_DIR:-}" ] || QUINDORA_BUILD_DIR="$(realpath "$QUINDORA_BUILD_DIR")"
export QUINDORA RAR20 QUINDORA_SOURCE_DIR QUINDORA_BUILD_DIR
if ldd "$QUINDORA" | grep 'libasan' >/dev/null; then
  # Memcheck cannot run a program built with AddressSanitizer; the release
  # build's run is the memcheck run.
  echo "skipped: $QUINDORA is built with AddressSanitizer"
  exit 77
fi

cd "$here"
export PYTHONDONTWRITEBYTECODE=1
# Everything runs some ten times slower under memcheck.
export E2E_TIME_SCALE="${E2E_TIME_SCALE:-10}"
exec timeout -k 10 "${E2E_TIMEOUT:-1200}" /usr/bin/python3 -m unittest -v memcheck_session
