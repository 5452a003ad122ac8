#!/usr/bin/env bash
# Runs end-to-end test modules of this folder against the built game:
#   run_suite.sh MODULE...
# Needs QUINDORA (the built game; its folder holds arial.ttf) and
# QUINDORA_SOURCE_DIR; RAR20 and QUINDORA_BUILD_DIR are used when set.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/requirements.sh"
require_tools Xvfb xdotool cc pkg-config
: "${QUINDORA:?the built game}" "${QUINDORA_SOURCE_DIR:?the source tree}"

cd "$here"
export PYTHONDONTWRITEBYTECODE=1
# The whole run is bounded even if something below hangs.
exec timeout -k 10 "${E2E_TIMEOUT:-900}" /usr/bin/python3 -m unittest -v "$@"
