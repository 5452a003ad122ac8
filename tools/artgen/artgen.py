#!/usr/bin/python3
"""Makes the game's pictures and icon from code.

    tools/artgen/artgen.py [--pictures DIR] [--icon DIR]

Writes the 25 BMP files of the catalogue into DIR (default assets/pictures)
and, into the icon folder (default assets/icon), the program file's icon
quindora.ico with its 32x32 PNG quindora.png, the desktop's sizes
quindora-N.png (N from icon.SIZES) and quindora.svg.
The same packages give the same bytes: Debian's python3-pil, fonts-liberation2
and fonts-urw-base35. Exits with 2 when a font is missing.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bmpfile  # noqa: E402
import catalogue as cat  # noqa: E402
import icon  # noqa: E402
import paint  # noqa: E402
import pictures  # noqa: E402


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def picture_bytes(name, width, height, bits, made):
    if bits == 24:
        kind, image = made
        if kind != "rgb" or image.size != (width, height):
            raise ValueError(f"{name}: not a {width}x{height} true-colour picture")
        return bmpfile.bmp24_bytes(image)
    kind, indices, colours = made
    if kind != "indexed" or len(indices) != width * height:
        raise ValueError(f"{name}: not a {width}x{height} palette picture")
    return bmpfile.bmp8_bytes(width, height, indices, colours)


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    parser = argparse.ArgumentParser(description="Makes the game's pictures and icon.")
    parser.add_argument("--pictures", default=os.path.join(root, "assets", "pictures"))
    parser.add_argument("--icon", default=os.path.join(root, "assets", "icon"))
    args = parser.parse_args()

    missing = paint.missing_fonts()
    if missing:
        print("artgen: missing fonts (Debian packages fonts-liberation2 and fonts-urw-base35): "
              + ", ".join(missing), file=sys.stderr)
        return 2

    os.makedirs(args.pictures, exist_ok=True)
    os.makedirs(args.icon, exist_ok=True)
    made = pictures.render_all()
    for name, width, height, bits, _ in cat.PICTURES:
        data = picture_bytes(name, width, height, bits, made[name])
        if len(data) != bmpfile.bmp_size(width, height, bits):
            raise ValueError(f"{name}: {len(data)} bytes")
        write(os.path.join(args.pictures, name), data)
    ico, png = icon.render()
    write(os.path.join(args.icon, "quindora.ico"), ico)
    write(os.path.join(args.icon, "quindora.png"), png)
    for size, samples in icon.SIZES:
        write(os.path.join(args.icon, "quindora-%d.png" % size), icon.render_size(size, samples))
    write(os.path.join(args.icon, "quindora.svg"), icon.render_svg())
    return 0


if __name__ == "__main__":
    sys.exit(main())
