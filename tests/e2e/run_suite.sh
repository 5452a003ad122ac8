#!/usr/bin/env bash
# Runs end-to-end test modules of this folder against the built game:
#   run_suite.sh MODULE...
# Needs QUINDORA (the built game; its folder holds arial.ttf), RAR20 (the
# built archive tool, which extracts the pictures the frames are composed of)
# and QUINDORA_SOURCE_DIR; QUINDORA_BUILD_DIR, when set, gets the pictures of
# a failed comparison under e2e-artifacts/.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/requirements.sh"
require_tools Xvfb xdotool cc pkg-config
: "${QUINDORA:?the built game}" "${RAR20:?the built rar20}" "${QUINDORA_SOURCE_DIR:?the source tree}"
# The tests run from their own folder: paths given relative to here count.
QUINDORA="$(realpath "$QUINDORA")" RAR20="$(realpath "$RAR20")"
QUINDORA_SOURCE_DIR="$(realpath "$QUINDORA_SOURCE_DIR")"
[ -z "${QUINDORA_BUILD_DIR:-}" ] || QUINDORA_BUILD_DIR="$(realpath "$QUINDORA_BUILD_DIR")"
export QUINDORA RAR20 QUINDORA_SOURCE_DIR QUINDORA_BUILD_DIR

cd "$here"
export PYTHONDONTWRITEBYTECODE=1
# The whole run is bounded even if something below hangs.
exec timeout -k 10 "${E2E_TIMEOUT:-900}" /usr/bin/python3 -m unittest -v "$@"
