"""The application icon: the four pieces of the opening position on a gold-rimmed board.

The program file's icon is one 32x32 picture of at most 256 colours, written as a
Windows icon and as a palette PNG with the same colours and the same transparent
corners. For desktops the same drawing is rendered in true colour with alpha at
the theme's other sizes (SIZES), and drawn as an SVG for any size.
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
# The hicolor theme's sizes besides SIZE, each with the samples per pixel that
# keep its edges as smooth as the small ones'.
SIZES = ((16, 8), (24, 8), (48, 8), (64, 8), (128, 4), (256, 2))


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


def render_size(size, samples):
    """The icon at size x size pixels, RGBA, as PNG bytes."""
    scale = SIZE / size
    image = supersample((size, size), lambda x, y: _shade(x * scale, y * scale), samples)
    out = io.BytesIO()
    image.save(out, "PNG", optimize=False)
    return out.getvalue()


def _hex(colour):
    return "#%02x%02x%02x" % tuple(int(round(c)) for c in colour)


def render_svg():
    """The same drawing in vector form, on the 32-unit grid of the small icon:
    the gold rim, the green board and its cross, and the four pieces with
    their shading as radial gradients."""
    gradients = []
    for style in ("white", "black"):
        # The gradient runs from its focus, the gloss at (-0.3, -0.4) radii,
        # through the centre to the far rim at (0.6, 0.8): its stops are the
        # piece's colours along that line.
        stops = []
        for i in range(21):
            t = i / 20
            colour = piece_colour(-0.3 + 0.9 * t, -0.4 + 1.2 * t, style)
            stops.append('<stop offset="%.2f" stop-color="%s"/>' % (t, _hex(colour)))
        gradients.append(
            '<radialGradient id="%s" cx="0.5" cy="0.5" r="0.5" fx="0.35" fy="0.3">%s'
            '</radialGradient>' % (style, "".join(stops)))
    pieces = []
    for cx in (9, 23):
        for cy in (9, 23):
            style = "white" if (cx < 16) == (cy < 16) else "black"
            pieces.append('<circle cx="%.1f" cy="%.1f" r="6.3" fill="#0c3800" fill-opacity="0.5"/>'
                          % (cx + 0.6, cy + 0.9))
            pieces.append('<circle cx="%d" cy="%d" r="5.9" fill="url(#%s)"/>' % (cx, cy, style))
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 32 32">',
        '<defs>',
        '<linearGradient id="rim" x1="0" y1="0" x2="0" y2="1">'
        '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
        % (_hex((255, 226, 130)), _hex((170, 110, 20))),
    ] + gradients + [
        '</defs>',
        '<rect x="0" y="0" width="32" height="32" rx="4" ry="4" fill="url(#rim)"/>',
        '<rect x="2" y="2" width="28" height="28" fill="%s"/>' % _hex(cat.CELL_FACE),
        '<rect x="15.5" y="2" width="1" height="28" fill="%s"/>' % _hex(cat.CELL_BORDER),
        '<rect x="2" y="15.5" width="28" height="1" fill="%s"/>' % _hex(cat.CELL_BORDER),
    ] + pieces + ['</svg>', '']
    return "\n".join(lines).encode("ascii")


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
