#!/usr/bin/env bash
# The committed archive is what our packer makes from the committed pictures,
# byte for byte (tools/artgen/make_archive.sh, also the `asset_archive` target).
set -euo pipefail
src=${QUINDORA_SOURCE_DIR:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$src/tools/artgen/make_archive.sh" "${RAR20:?}" "$work/quindora.rar"
if ! cmp "$src/assets/quindora.rar" "$work/quindora.rar"; then
  echo "FAIL: assets/quindora.rar is not what 'rar20 a' makes from assets/pictures;"
  echo "      remake it with tools/artgen/make_archive.sh (or the asset_archive target)"
  exit 1
fi
echo "assets/quindora.rar is what 'rar20 a' makes from the pictures"
