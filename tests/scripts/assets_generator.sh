#!/usr/bin/env bash
# The committed pictures and icon are what tools/artgen makes, byte for byte.
# Skipped (77) where the generator's Python modules or fonts are missing.
set -euo pipefail
src=${QUINDORA_SOURCE_DIR:?}
python=/usr/bin/python3
if ! [ -x "$python" ] || ! "$python" -c 'import PIL' 2>/dev/null; then
  echo "skipped: $python with PIL (python3-pil) is needed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
"$python" "$src/tools/artgen/artgen.py" --pictures "$work/pictures" --icon "$work/icon" || status=$?
if [ "$status" -eq 2 ]; then
  echo "skipped: the generator's fonts are missing (fonts-liberation2, fonts-urw-base35)"
  exit 77
fi
[ "$status" -eq 0 ] || { echo "FAIL: the generator stopped with status $status"; exit 1; }

fail=0
names=$( (cd "$src/assets/pictures" && ls; cd "$work/pictures" && ls) | sort -u)
for name in $names; do
  if ! cmp -s "$src/assets/pictures/$name" "$work/pictures/$name"; then
    echo "FAIL: assets/pictures/$name differs from what the generator makes"
    fail=1
  fi
done
names=$( (cd "$src/assets/icon" && ls; cd "$work/icon" && ls) | sort -u)
for name in $names; do
  if ! cmp -s "$src/assets/icon/$name" "$work/icon/$name"; then
    echo "FAIL: assets/icon/$name differs from what the generator makes"
    fail=1
  fi
done
[ "$fail" -eq 0 ] && echo "the generator reproduces the 25 pictures and the icons: $(echo $names)"
exit "$fail"
