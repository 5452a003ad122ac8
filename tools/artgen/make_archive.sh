#!/usr/bin/env bash
# Packs the pictures into the game's archive with our own packer:
#   tools/artgen/make_archive.sh RAR20 [OUT]      (OUT defaults to assets/quindora.rar)
# Entries in catalogue order under their bare names, LZ level 3, and a fixed
# time stamp in a fixed time zone, so the same pictures always give the same archive.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rar20=$(realpath "${1:?usage: make_archive.sh RAR20 [OUT]}")
out=$(realpath -m "${2:-$here/../../assets/quindora.rar}")
pictures="$here/../../assets/pictures"

catalogue=(
  pionnoir3.bmp pionnoir.bmp txt_bpo.bmp txt_draws.bmp txt_loses.bmp txt_wins.bmp txt_wpo.bmp
  quindora2.bmp quindora2b.bmp fond5.bmp fond.bmp pionblanc2.bmp pionblanc3.bmp pionblanc.bmp
  pionnoir2.bmp titlescreen.bmp txt_humvscom1.bmp txt_humvscom1b.bmp txt_humvscom2.bmp
  txt_humvscom2b.bmp txt_humvscom3.bmp txt_humvscom3b.bmp txt_humvshum.bmp txt_humvshumb.bmp
  fondmess.bmp
)
# 2000-01-01 00:00:00 UTC; times are stored in local time, so TZ is UTC.
cd "$pictures" && TZ=UTC exec "$rar20" a -o -m3 --mtime=946684800 "$out" "${catalogue[@]}"
