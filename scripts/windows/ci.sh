#!/usr/bin/env bash
# CI of the Windows build: installs what it needs, builds SDL 1.2 and FreeType
# for Windows (cached between runs), cross-builds quindora.exe and its zip,
# checks the program file, and runs it under Wine for the smoke test.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
step() { echo "== windows: $* ($((SECONDS - start)) s)"; }

step "packages"
scripts/setup
scripts/windows/setup.sh

step "dependencies, quindora.exe and the zip"
scripts/windows/build.sh build-windows

step "the program file"
scripts/windows/check_exe.sh build-windows/app/quindora.exe assets/icon/quindora.ico
zip=$(ls build-windows/Quindora-*-windows-x64.zip)
listing=$(cmake -E tar tf "$zip")
for f in quindora.exe arial.ttf arial.ttf.LICENSE.txt README.txt; do
  grep -qx "Quindora/$f" <<<"$listing" || { echo "windows: $zip lacks Quindora/$f" >&2; exit 1; }
done
echo "windows: $zip holds $(tr '\n' ' ' <<<"$listing")"

step "the reference pictures, from the embedded archive"
cmake -S . -B build-windows-host -DCMAKE_BUILD_TYPE=Release -DQUINDORA_TESTS=OFF >/dev/null
nice -n 10 cmake --build build-windows-host -j"${QUINDORA_JOBS:-2}" --target smoke_pictures >/dev/null
archive=$(sed -n 's/^QUINDORA_ASSET_ARCHIVE:FILEPATH=//p' build-windows/CMakeCache.txt)
pictures=build-windows/smoke-pictures
rm -rf "$pictures" && mkdir -p "$pictures"
build-windows-host/windows/smoke_pictures "$archive" "$pictures" titlescreen.bmp fond5.bmp \
  txt_humvshum.bmp txt_humvshumb.bmp txt_humvscom1.bmp txt_humvscom1b.bmp \
  txt_humvscom2.bmp txt_humvscom2b.bmp txt_humvscom3.bmp txt_humvscom3b.bmp

step "smoke test under Wine"
scripts/windows/smoke.sh build-windows/app "$pictures" assets/icon/quindora.ico
step "done"
echo "windows: 3 passed, 0 failed"
