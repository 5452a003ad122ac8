#!/usr/bin/env bash
# Cross-builds the Windows program and the zip for players: builds (or takes
# from the cache) SDL 1.2 and FreeType for x86_64-w64-mingw32, then
# quindora.exe and BUILD_DIR/Quindora-<version>-windows-x64.zip.
# Usage: scripts/windows/build.sh [BUILD_DIR]   (default: build-windows)
# Env: QUINDORA_JOBS (default 2), and deps.sh's QUINDORA_WINDOWS_DEPS_CACHE.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-windows}
prefix=$(scripts/windows/deps.sh)
cmake --no-warn-unused-cli -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DQUINDORA_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DQUINDORA_TESTS=OFF -DQUINDORA_WERROR=ON >/dev/null
nice -n 10 cmake --build "$build" -j"${QUINDORA_JOBS:-2}" --target windows_zip
