"""Drawing helpers: gradients, anti-aliased shapes, glossy pieces, text with effects.

Layers are PIL RGBA images; shapes are drawn SS times larger and scaled down,
which gives them exact anti-aliased edges.
"""

import math
import os

from PIL import Image, ImageDraw, ImageFilter, ImageFont

SS = 4

FONT_DIRS = {
    "liberation": "/usr/share/fonts/truetype/liberation2",
    "urw": "/usr/share/fonts/opentype/urw-base35",
}
FONTS = {
    "display": ("urw", "C059-Bold.otf"),
    "label": ("urw", "NimbusSansNarrow-Bold.otf"),
    "sans": ("liberation", "LiberationSans-Bold.ttf"),
}


def font_path(kind):
    folder, name = FONTS[kind]
    return os.path.join(FONT_DIRS[folder], name)


def font(kind, size):
    return ImageFont.truetype(font_path(kind), size)


def missing_fonts():
    return [font_path(k) for k in FONTS if not os.path.exists(font_path(k))]


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3 - 2 * t)


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def to8(colour):
    return tuple(int(round(clamp(c, 0, 255))) for c in colour)


def solid(size, colour, alpha=255):
    return Image.new("RGBA", size, tuple(colour) + (alpha,))


def vgradient(size, stops):
    """Vertical gradient; stops: [(t, (r, g, b)), ...] with t from 0 (top) to 1 (bottom)."""
    w, h = size
    column = []
    for y in range(h):
        t = (y + 0.5) / h
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t <= t1 or (t1, c1) == stops[-1]:
                column.append(to8(mix(c0, c1, clamp((t - t0) / (t1 - t0)))))
                break
    strip = Image.new("RGB", (1, h))
    strip.putdata(column)
    return strip.resize((w, h), Image.Resampling.NEAREST).convert("RGBA")


def radial(size, centre, radii, colour, strength, power=1.0):
    """A soft elliptical glow: colour at the centre with alpha strength, fading to nothing."""
    w, h = size
    cx, cy = centre
    rx, ry = radii
    data = []
    for y in range(h):
        dy = (y + 0.5 - cy) / ry
        for x in range(w):
            dx = (x + 0.5 - cx) / rx
            t = clamp(1 - math.sqrt(dx * dx + dy * dy))
            data.append(int(round(255 * strength * t ** power)))
    mask = Image.new("L", size)
    mask.putdata(data)
    layer = solid(size, colour)
    layer.putalpha(mask)
    return layer


def shape_mask(size, draw, ss=SS):
    """draw(ImageDraw, scale) paints white shapes in coordinates multiplied by scale."""
    w, h = size
    big = Image.new("L", (w * ss, h * ss), 0)
    draw(ImageDraw.Draw(big), ss)
    return big.resize(size, Image.Resampling.BOX)


def _box(x0, y0, x1, y1, s):
    # A continuous box [x0, x1) x [y0, y1) in the coordinates of a picture s times larger.
    return [x0 * s, y0 * s, x1 * s - 1, y1 * s - 1]


def rect_mask(size, x0, y0, x1, y1, radius=0):
    if radius:
        return shape_mask(size, lambda d, s: d.rounded_rectangle(_box(x0, y0, x1, y1, s),
                                                                 radius=radius * s, fill=255))
    return shape_mask(size, lambda d, s: d.rectangle(_box(x0, y0, x1, y1, s), fill=255))


def ellipse_mask(size, cx, cy, rx, ry=None):
    ry = rx if ry is None else ry
    return shape_mask(size, lambda d, s: d.ellipse(_box(cx - rx, cy - ry, cx + rx, cy + ry, s),
                                                   fill=255))


def polygon_mask(size, *polygons):
    def draw(d, s):
        for points in polygons:
            d.polygon([(x * s - 0.5, y * s - 0.5) for x, y in points], fill=255)
    return shape_mask(size, draw)


def fill(mask, paint):
    """paint: an (r, g, b) colour or an RGB(A) image of the mask's size."""
    if isinstance(paint, tuple):
        layer = solid(mask.size, paint)
    else:
        layer = paint.convert("RGBA").copy()
    alpha = layer.getchannel("A")
    layer.putalpha(Image.composite(alpha, Image.new("L", mask.size, 0), mask)
                   if alpha.getextrema() != (255, 255) else mask)
    return layer


def shadow(mask, offset=(1, 1), blur=1.0, opacity=0.6, colour=(0, 0, 0)):
    w, h = mask.size
    moved = Image.new("L", mask.size, 0)
    moved.paste(mask, (int(offset[0]), int(offset[1])))
    if blur > 0:
        moved = moved.filter(ImageFilter.GaussianBlur(blur))
    return fill(moved.point(lambda a: int(round(a * opacity))), colour)


def over(*layers):
    out = layers[0].convert("RGBA")
    for layer in layers[1:]:
        out = Image.alpha_composite(out, layer)
    return out


def text_mask(size, text, face, anchor_xy, anchor="ls", stroke=0, spacing=0):
    """The text's coverage as an L mask of the given size; letters can be spread by spacing."""
    mask = Image.new("L", size, 0)
    draw = ImageDraw.Draw(mask)
    if spacing == 0:
        draw.text(anchor_xy, text, font=face, fill=255, anchor=anchor, stroke_width=stroke,
                  stroke_fill=255)
        return mask
    width = sum(face.getlength(ch) for ch in text) + spacing * (len(text) - 1)
    x, y = anchor_xy
    if anchor[0] == "m":
        x -= width / 2
    for ch in text:
        draw.text((x, y), ch, font=face, fill=255, anchor="l" + anchor[1], stroke_width=stroke,
                  stroke_fill=255)
        x += face.getlength(ch) + spacing
    return mask


def text_width(text, face, spacing=0):
    return face.getlength(text) + spacing * (len(text) - 1)


def supersample(size, shade, ss=8):
    """Renders shade(x, y) -> (r, g, b, a) (a from 0 to 1) at ss x ss points per pixel,
    averaging with premultiplied alpha. Returns an RGBA image."""
    w, h = size
    data = []
    inv = 1.0 / (ss * ss)
    offsets = [(i + 0.5) / ss for i in range(ss)]
    for y in range(h):
        for x in range(w):
            r = g = b = a = 0.0
            for oy in offsets:
                for ox in offsets:
                    cr, cg, cb, ca = shade(x + ox, y + oy)
                    r += cr * ca
                    g += cg * ca
                    b += cb * ca
                    a += ca
            if a > 0:
                data.append(to8((r / a, g / a, b / a)) + (int(round(255 * a * inv)),))
            else:
                data.append((0, 0, 0, 0))
    image = Image.new("RGBA", size)
    image.putdata(data)
    return image


# Glossy pieces -------------------------------------------------------------

LIGHT = (-0.45, -0.65, 0.62)


def _normalised(v):
    n = math.sqrt(sum(c * c for c in v))
    return tuple(c / n for c in v)


PIECE_STYLES = {
    # base colour, shade of the lower right, specular strength, gloss strength, rim colour
    "black": dict(base=(44, 44, 52), dark=(6, 6, 10), shine=0.95, gloss=0.30, rim=(0, 0, 0)),
    "white": dict(base=(250, 250, 246), dark=(150, 152, 160), shine=0.75, gloss=0.0,
                  rim=(96, 100, 108)),
}


def piece_colour(nx, ny, style):
    """Colour of a glossy piece at (nx, ny), the position relative to its centre in radii."""
    s = PIECE_STYLES[style]
    r = math.sqrt(nx * nx + ny * ny)
    # A gently domed top that rounds off steeply near the rim.
    slope = 0.45 * r + 2.2 * smoothstep(0.72, 1.0, r) ** 2
    if r > 1e-9:
        normal = _normalised((nx / r * slope, ny / r * slope, 1.0))
    else:
        normal = (0.0, 0.0, 1.0)
    light = _normalised(LIGHT)
    half = _normalised((light[0], light[1], light[2] + 1.0))
    diffuse = clamp(sum(a * b for a, b in zip(normal, light)))
    highlight = clamp(sum(a * b for a, b in zip(normal, half))) ** 40
    colour = mix(s["dark"], s["base"], clamp(0.25 + 0.85 * diffuse))
    # A soft window reflection across the upper left: what makes it look glossy.
    gx, gy = nx + 0.22, ny + 0.30
    gloss = s["gloss"] * smoothstep(0.62, 0.25, math.sqrt(gx * gx * 0.8 + gy * gy * 1.6)) * smoothstep(0.2, -0.5, ny)
    colour = mix(colour, (255, 255, 255), clamp(gloss + s["shine"] * highlight))
    colour = mix(colour, s["rim"], 0.55 * smoothstep(0.86, 1.0, r))
    return colour


def disc_shade(cx, cy, radius, style):
    def shade(x, y):
        nx, ny = (x - cx) / radius, (y - cy) / radius
        if nx * nx + ny * ny > 1.0:
            return (0, 0, 0, 0.0)
        return piece_colour(nx, ny, style) + (1.0,)
    return shade
