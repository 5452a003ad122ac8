#!/usr/bin/env bash
# CI of the Windows build: installs what it needs, builds SDL 1.2, SDL_ttf,
# FreeType and GoogleTest for Windows (cached between runs), cross-builds
# quindora.exe, its zip, its installer and the test programs, checks the
# program file, then runs under Wine: the unit and harness tests (ctest),
# side by side with the smoke test of the zip as shipped (smoke.sh) and then
# the installer's test (installer_test.sh).
# Env: RAR20  the rar20 of a Linux build, for the smoke test's pictures
#             (default: built here, in build-windows-host)
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
jobs=${QUINDORA_JOBS:-2}
step() { echo "== windows: $* ($((SECONDS - start)) s)"; }

step "packages"
scripts/setup
scripts/windows/setup.sh

step "dependencies, quindora.exe, the zip, the installer and the test programs"
scripts/windows/build.sh build-windows --tests
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/CMakeCache.txt)

step "the program file"
scripts/windows/check_exe.sh build-windows/app/quindora.exe assets/icon/quindora.ico "$version"

if [ -z "${RAR20:-}" ]; then
  step "rar20 of a Linux build, which extracts the pictures of the expected frames"
  cmake --preset release -B build-windows-host -DQUINDORA_TESTS=OFF -DQUINDORA_BENCH=OFF >/dev/null
  nice -n 10 cmake --build build-windows-host -j"$jobs" --target rar20 >/dev/null
  RAR20=build-windows-host/tools/rar20
fi
RAR20=$(realpath "$RAR20")

step "under Wine: the unit and harness tests, beside the smoke test of the zip and the installer's test"
# Each has a Wine prefix and so a wineserver of its own.
ctest --test-dir build-windows --output-on-failure -j"$jobs" >build-windows/ctest.log 2>&1 &
ctest_pid=$!
smoke=0
RAR20=$RAR20 QUINDORA_BUILD_DIR=$PWD/build-windows \
  scripts/windows/smoke.sh "build-windows/Quindora-$version-windows-x64.zip" assets/icon/quindora.ico || smoke=$?
step "the installer, under Wine"
installer=0
RAR20=$RAR20 QUINDORA_BUILD_DIR=$PWD/build-windows \
  scripts/windows/installer_test.sh "build-windows/Quindora-$version-windows-x64-setup.exe" "$version" ||
  installer=$?
tests=0
wait "$ctest_pid" || tests=$?
cat build-windows/ctest.log
step "done"
[ "$tests" -eq 0 ] || { echo "windows: the tests under Wine failed" >&2; exit 1; }
[ "$smoke" -eq 0 ] || { echo "windows: the smoke test failed" >&2; exit 1; }
[ "$installer" -eq 0 ] || { echo "windows: the installer's test failed" >&2; exit 1; }
echo "windows: the program file, the tests under Wine, the smoke test of the zip and the installer's test passed"
