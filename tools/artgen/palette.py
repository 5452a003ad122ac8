"""Turning rendered RGB pictures into 256-colour ones.

A keyed picture keeps its key colour in one palette entry of its own, and no
other pixel may end up with that colour. Colours listed as fixed (the cell's
border and face on the board pieces) keep their exact value.
"""

from PIL import Image


def _nudge(colour, avoid):
    r, g, b = colour
    while (r, g, b) in avoid:
        b = b + 1 if b < 255 else b - 1
    return (r, g, b)


def _quantized(colours, count):
    """Maps every colour of the list to one of at most count colours."""
    unique = sorted(set(colours))
    if len(unique) <= count:
        return {c: c for c in unique}
    strip = Image.new("RGB", (len(unique), 1))
    strip.putdata(unique)
    reduced = strip.quantize(colors=count, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    flat = reduced.getpalette()
    picked = list(reduced.getdata())
    return {c: tuple(flat[3 * i:3 * i + 3]) for c, i in zip(unique, picked)}


def palettise(image, transparent=None, key=None, fixed=()):
    """image: a PIL RGB image. transparent: a list of booleans (pixels that become
    the key), or None. Returns (indices, palette), palette a list of (r, g, b)."""
    pixels = list(image.getdata())
    transparent = transparent or [False] * len(pixels)
    fixed = list(fixed)
    reserved = ([key] if key else []) + fixed
    rest = [p for p, t in zip(pixels, transparent) if not t and p not in fixed]
    mapping = _quantized(rest, 256 - len(reserved))
    avoid = {key} if key else set()
    mapping = {c: _nudge(q, avoid) for c, q in mapping.items()}
    palette = reserved + sorted(set(mapping.values()) - set(reserved))
    index = {c: i for i, c in enumerate(palette)}
    key_index = index.get(key)
    indices = [key_index if t else index[mapping.get(p, p)] for p, t in zip(pixels, transparent)]
    return indices, palette


def dithered(image):
    """A full-screen picture with no key: 256 colours with error diffusion."""
    reduced = image.quantize(colors=256, method=Image.Quantize.MEDIANCUT,
                             dither=Image.Dither.FLOYDSTEINBERG)
    flat = reduced.getpalette()
    used = max(reduced.getdata()) + 1
    palette = [tuple(flat[3 * i:3 * i + 3]) for i in range(used)]
    return list(reduced.getdata()), palette


def shown(indices, palette, size):
    """What an indexed picture looks like, as an RGB image."""
    image = Image.new("RGB", size)
    image.putdata([palette[i] for i in indices])
    return image
