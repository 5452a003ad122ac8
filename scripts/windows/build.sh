#!/usr/bin/env bash
# Cross-builds the Windows program, the zip and the installer for players:
# builds (or takes from the cache) SDL 1.2, SDL_ttf, FreeType and GoogleTest
# for x86_64-w64-mingw32, then quindora.exe,
# BUILD_DIR/Quindora-<version>-windows-x64.zip and, beside it, the installer
# Quindora-<version>-windows-x64-setup.exe; with --tests, the unit and harness test programs too (ctest runs them under Wine).
# Usage: scripts/windows/build.sh [BUILD_DIR [--tests]]   (default: build-windows)
# Env: QUINDORA_JOBS (default 2), and deps.sh's QUINDORA_WINDOWS_DEPS_CACHE.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-windows}
tests=OFF
targets=(windows_zip windows_installer)
case "${2:-}" in
  "") ;;
  --tests) tests=ON targets+=(quindora_tests) ;;
  *) echo "usage: scripts/windows/build.sh [BUILD_DIR [--tests]]" >&2; exit 2 ;;
esac
prefix=$(scripts/windows/deps.sh)
# The preset "windows" of CMakePresets.json, in the folder asked for.
cmake --no-warn-unused-cli --preset windows -B "$build" \
  -DQUINDORA_WINDOWS_PREFIX="$prefix" -DQUINDORA_TESTS=$tests >/dev/null
nice -n 10 cmake --build "$build" -j"${QUINDORA_JOBS:-2}" --target "${targets[@]}"
