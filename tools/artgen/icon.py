"""The application icon: the four pieces of the opening position on a gold-rimmed board.

One 32x32 picture of at most 256 colours, written as a Windows icon and as a
palette PNG with the same colours and the same transparent corners.
"""

import io
import math

from PIL import Image

import bmpfile
import catalogue as cat
import palette as pal
from paint import mix, piece_colour, smoothstep, supersample

SIZE = 32
TRANSPARENT = (0, 0, 0)


def _shade(x, y):
    # Rounded square with a gold rim, the green board inside.
    ex = max(abs(x - 16) - 12, 0)
    ey = max(abs(y - 16) - 12, 0)
    if math.hypot(ex, ey) > 4:
        return (0, 0, 0, 0.0)
    if x < 2 or x >= 30 or y < 2 or y >= 30:
        return mix((255, 226, 130), (170, 110, 20), y / 32) + (1.0,)
    if 15.5 <= x < 16.5 or 15.5 <= y < 16.5:
        return cat.CELL_BORDER + (1.0,)
    cx = 9.0 if x < 16 else 23.0
    cy = 9.0 if y < 16 else 23.0
    style = "white" if (cx < 16) == (cy < 16) else "black"
    radius = 5.9
    d = math.hypot(x - cx - 0.6, y - cy - 0.9)
    face = mix(cat.CELL_FACE, (12, 56, 0), 0.5 * smoothstep(radius + 1.2, radius - 0.6, d))
    nx, ny = (x - cx) / radius, (y - cy) / radius
    if nx * nx + ny * ny <= 1.0:
        return piece_colour(nx, ny, style) + (1.0,)
    return face + (1.0,)


def render():
    """Returns (ico bytes, png bytes)."""
    image = supersample((SIZE, SIZE), _shade, 8)
    opaque = [a >= 128 for a in image.getchannel("A").getdata()]
    indices, colours = pal.palettise(image.convert("RGB"), [not o for o in opaque], TRANSPARENT)
    ico = bmpfile.ico_bytes(SIZE, SIZE, indices, colours, opaque)
    png = Image.new("P", (SIZE, SIZE))
    png.putpalette([c for rgb in colours for c in rgb])
    png.putdata(indices)
    out = io.BytesIO()
    png.save(out, "PNG", transparency=colours.index(TRANSPARENT), optimize=False)
    return ico, out.getvalue()
