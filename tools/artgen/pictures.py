"""The artwork: one function per picture or family of pictures.

render_all() returns every picture of the catalogue as ("rgb", image) for a
24-bit file or ("indexed", indices, palette) for an 8-bit one.
"""

import math
import random

from PIL import Image, ImageChops, ImageFilter

import catalogue as cat
import palette as pal
from paint import (clamp, ellipse_mask, fill, font, mix, over, piece_colour, polygon_mask, radial,
                   rect_mask, shadow, smoothstep, solid, supersample, text_mask, text_width, to8,
                   vgradient)

SCREEN = (320, 240)

NIGHT = [(0.0, (20, 38, 70)), (0.55, (11, 22, 44)), (1.0, (5, 10, 24))]
GOLD = [(0.0, (255, 246, 204)), (0.42, (250, 208, 96)), (0.55, (214, 150, 38)),
        (1.0, (255, 218, 120))]
GOLD_EDGE = (70, 36, 4)
IVORY = (246, 240, 222)
INK = (18, 26, 48)
SHADOW_GREEN = (12, 56, 0)


# Shared pieces of the look ---------------------------------------------------

def night(size=SCREEN):
    base = vgradient(size, NIGHT)
    w, h = size
    return over(base, radial(size, (w * 0.5, h * 0.42), (w * 0.75, h * 0.7), (52, 86, 140), 0.45, 1.6))


def gradient_in_box(size, box, stops):
    """A vertical gradient that runs over box's rows only (rows outside take the end colours)."""
    w, h = size
    top, bottom = box[1], box[3]
    span = max(1, bottom - top)
    column = []
    for y in range(h):
        t = clamp((y + 0.5 - top) / span)
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t <= t1 or (t1, c1) == stops[-1]:
                column.append(to8(mix(c0, c1, clamp((t - t0) / (t1 - t0)))))
                break
    strip = Image.new("RGB", (1, h))
    strip.putdata(column)
    return strip.resize(size, Image.Resampling.NEAREST)


def gold_text(size, text, face, xy, anchor="ms", edge=1, spacing=0, drop=(1, 2), stops=GOLD):
    mask = text_mask(size, text, face, xy, anchor, spacing=spacing)
    box = mask.getbbox() or (0, 0, size[0], size[1])
    layers = [shadow(mask, drop, 1.2, 0.85)]
    if edge:
        outline = text_mask(size, text, face, xy, anchor, stroke=edge, spacing=spacing)
        layers.append(fill(outline, GOLD_EDGE))
    layers.append(fill(mask, gradient_in_box(size, box, stops)))
    return over(solid(size, (0, 0, 0), 0), *layers)


def plain_text(size, text, face, xy, colour, anchor="ls", drop=(1, 1), blur=0.8, opacity=0.8,
               spacing=0):
    mask = text_mask(size, text, face, xy, anchor, spacing=spacing)
    layers = []
    if drop:
        layers.append(shadow(mask, drop, blur, opacity))
    layers.append(fill(mask, colour))
    return over(solid(size, (0, 0, 0), 0), *layers)


def disc_layer(size, centre, radius, style, ss=6):
    cx, cy = centre

    def shade(x, y):
        nx, ny = (x - cx) / radius, (y - cy) / radius
        if nx * nx + ny * ny > 1.0:
            return (0, 0, 0, 0.0)
        return piece_colour(nx, ny, style) + (1.0,)
    return supersample(size, shade, ss)


def disc_with_shadow(size, centre, radius, style):
    ring = ellipse_mask(size, centre[0], centre[1], radius)
    return over(solid(size, (0, 0, 0), 0), shadow(ring, (1, 1), 1.0, 0.7), disc_layer(size, centre, radius, style))


# Board pieces ----------------------------------------------------------------

PIECE_RADIUS = 9.6
SMALL_RADIUS = 6.6
CURSOR_RING = (255, 208, 40)


def cell_picture(style, radius, cursor=False):
    """A 24x24 cell (border and face as the game draws empty cells) holding a piece.
    The cursor form has a gold ring, a gap showing what lies below, and a smaller piece."""
    cx = cy = 12.0

    def shade(x, y):
        if x < 1 or x >= 23 or y < 1 or y >= 23:
            return cat.CELL_BORDER + (1.0,)
        d = math.hypot(x - cx - 0.8, y - cy - 1.2)
        face = mix(cat.CELL_FACE, SHADOW_GREEN, 0.5 * smoothstep(radius + 1.4, radius - 0.8, d))
        nx, ny = (x - cx) / radius, (y - cy) / radius
        r = math.hypot(nx, ny)
        if r > 1.0:
            return face + (1.0,)
        if not cursor:
            return piece_colour(nx, ny, style) + (1.0,)
        if r > 0.78:
            t = (r - 0.78) / 0.22
            return mix((255, 236, 150), (200, 130, 10), t) + (1.0,)
        if r > 0.62:
            return face + (1.0,)
        return piece_colour(nx / 0.62, ny / 0.62, style) + (1.0,)
    return supersample((24, 24), shade, 8).convert("RGB")


def board_piece(style, radius):
    image = cell_picture(style, radius)
    return pal.palettise(image, fixed=[cat.CELL_BORDER, cat.CELL_FACE])


def cursor_piece(style):
    image = cell_picture(style, PIECE_RADIUS, cursor=True)
    # Whatever would look like the empty cell stays transparent, so the cursor
    # shows over an empty cell exactly like this picture, and over a piece the
    # piece shows through the gap.
    transparent = [p in (cat.CELL_BORDER, cat.CELL_FACE) for p in image.getdata()]
    return pal.palettise(image, transparent, cat.PIECE_KEY)


# Keyed pictures --------------------------------------------------------------

def keyed(layer, background, key=cat.TEXT_KEY, threshold=16):
    """Composes the layer over the part of the screen it will be drawn on; the pixels
    the layer leaves (nearly) uncovered become the key."""
    shown = Image.alpha_composite(background.convert("RGBA"), layer).convert("RGB")
    transparent = [a < threshold for a in layer.getchannel("A").getdata()]
    return pal.palettise(shown, transparent, key)


def screen_crop(screens, name):
    background, x, y = cat.screen_position(name)
    w, h = cat.size_of(name)
    return screens[background].crop((x, y, x + w, y + h))


MENU_TEXT = {
    "txt_humvshum": "Human vs Human",
    "txt_humvscom1": "Human vs Computer - Level 1",
    "txt_humvscom2": "Human vs Computer - Level 2",
    "txt_humvscom3": "Human vs Computer - Level 3",
}
LABEL_INDENT = 11


def menu_label(text, size, highlighted):
    w, h = size
    face = font("label", 14)
    baseline = 20
    if not highlighted:
        return plain_text(size, text, face, (LABEL_INDENT, baseline), IVORY, drop=(1, 1), blur=0.7)
    pill = rect_mask(size, 0.5, 2.5, w - 0.5, h - 2.5, 12)
    rim = fill(pill, GOLD_EDGE)
    inner = rect_mask(size, 1.5, 3.5, w - 1.5, h - 3.5, 11)
    body = fill(inner, gradient_in_box(size, (0, 3, w, h - 3), GOLD))
    words = plain_text(size, text, face, (LABEL_INDENT, baseline), INK, drop=None)
    return over(solid(size, (0, 0, 0), 0), shadow(pill, (1, 1), 1.0, 0.6), rim, body, words)


OWNER_TEXT = {"txt_bpo": ("Black pawns' owner", "black"), "txt_wpo": ("White pawns' owner", "white")}


def owner_caption(text, style, size):
    w, h = size
    face = font("display", 19)
    words = plain_text(size, text, face, (w / 2, 17), IVORY, anchor="ms", drop=(1, 2), blur=1.0,
                       opacity=0.9)
    half = text_width(text, face) / 2
    left = disc_with_shadow(size, (w / 2 - half - 16, 11.5), 8.5, style)
    right = disc_with_shadow(size, (w / 2 + half + 16, 11.5), 8.5, style)
    return over(solid(size, (0, 0, 0), 0), left, right, words)


RESULT_TEXT = {"txt_wins": "wins !", "txt_loses": "loses !", "txt_draws": "Draw !"}
SILVER = [(0.0, (255, 255, 255)), (0.45, (214, 222, 236)), (0.55, (150, 160, 182)),
          (1.0, (226, 232, 244))]


def result_word(text, size, stops):
    w, h = size
    return gold_text(size, text, font("display", 40), (w / 2, 36), "ms", edge=1, drop=(2, 2),
                     stops=stops)


def ornament(first):
    """A gold-rimmed column of pieces for the side of the game screen."""
    w, h = 18, 81
    size = (w, h)
    outer = rect_mask(size, 0, 0, w, h, 9)
    inner = rect_mask(size, 1.5, 1.5, w - 1.5, h - 1.5, 7.5)
    rim = fill(outer, gradient_in_box(size, (0, 0, w, h), GOLD))
    felt = fill(inner, vgradient(size, [(0.0, (0, 110, 0)), (1.0, (0, 70, 0))]))
    layers = [rim, felt]
    styles = [first, "white" if first == "black" else "black"]
    for i in range(4):
        layers.append(disc_with_shadow(size, (9.0, 12.0 + 19.0 * i), 6.0, styles[i % 2]))
    return over(solid(size, (0, 0, 0), 0), *layers)


# Full-screen pictures --------------------------------------------------------

def logo(size, centre_x, baseline, height):
    return gold_text(size, "Quindora", font("display", height), (centre_x, baseline), "ms",
                     edge=2 if height > 40 else 1, drop=(2, 3) if height > 40 else (1, 2))


def menu_background():
    w, h = SCREEN
    base = night()
    rule = rect_mask(SCREEN, 40, 50, 280, 51)
    rule = Image.composite(rule, Image.new("L", SCREEN, 0),
                           radial(SCREEN, (160, 50), (120, 40), (0, 0, 0), 1.0, 0.5).getchannel("A"))
    hint = plain_text(SCREEN, "Press Enter or Space", font("label", 12), (160, 226), (150, 170, 200),
                      anchor="ms", drop=(1, 1))
    half = text_width("Quindora", font("display", 30)) / 2
    discs = [disc_with_shadow(SCREEN, (160 - half - 18, 28.5), 7.5, "black"),
             disc_with_shadow(SCREEN, (160 + half + 18, 28.5), 7.5, "white")]
    image = over(base, fill(rule, (230, 180, 70)), logo(SCREEN, 160, 38, 30), *discs, hint)
    return image.convert("RGB")


SOCKET_DARK = ((8, 9, 13), (0, 0, 0), (58, 62, 74), (44, 48, 60))
SOCKET_LIGHT = ((220, 212, 190), (150, 140, 116), (255, 252, 242), (190, 180, 154))


def box_mask(x, y, w, h):
    mask = Image.new("L", SCREEN, 0)
    mask.paste(255, (x, y, x + w, y + h))
    return mask


def game_background():
    w, h = SCREEN
    base = night()
    # The gold tray that holds the board and the score bar.
    tray = rect_mask(SCREEN, 60, 20, 260, 238, 3)
    layers = [base, shadow(tray, (2, 3), 2.5, 0.7), fill(tray, gradient_in_box(SCREEN, (0, 20, w, 238), GOLD))]
    # Plaques at the bottom: dark for white's count and marker, light for black's.
    left = rect_mask(SCREEN, 3, 203, 62, 238, 5)
    right = rect_mask(SCREEN, 258, 203, 317, 238, 5)
    layers += [shadow(left, (1, 2), 1.5, 0.6), fill(left, (16, 18, 24)),
               shadow(right, (1, 2), 1.5, 0.6), fill(right, (238, 232, 214))]
    # Sockets for the turn markers, with the outline of the piece they wait for.
    for x, tones in ((7, SOCKET_DARK), (287, SOCKET_LIGHT)):
        inside, low, high, ghost = tones
        layers.append(fill(box_mask(x, 207, 26, 26), low))
        layers.append(fill(box_mask(x + 1, 208, 25, 25), high))
        layers.append(fill(box_mask(x + 1, 208, 24, 24), inside))
        ring = ImageChops.subtract(ellipse_mask(SCREEN, x + 13, 220, 9.6),
                                   ellipse_mask(SCREEN, x + 13, 220, 8.6))
        layers.append(fill(ring, ghost))
    # Labels for the two sides, over the ornaments.
    face = font("label", 11)
    layers.append(plain_text(SCREEN, "WHITE", face, (31, 66), IVORY, anchor="ms", spacing=1))
    layers.append(plain_text(SCREEN, "BLACK", face, (289, 66), IVORY, anchor="ms", spacing=1))
    layers.append(gold_text(SCREEN, "QUINDORA", font("label", 12), (160, 15), "ms", edge=0,
                            spacing=3, drop=(1, 1)))
    return over(*layers).convert("RGB")


def title_background():
    w, h = SCREEN
    layers = [night()]
    layers.append(perspective_board())
    layers.append(logo(SCREEN, 160, 70, 54))
    layers.append(plain_text(SCREEN, "REVERSI FOR ONE OR TWO PLAYERS", font("label", 11), (160, 94),
                             (180, 196, 224), anchor="ms", spacing=2))
    layers.append(plain_text(SCREEN, "Press Enter or Space", font("sans", 15), (160, 229), IVORY,
                             anchor="ms", drop=(1, 2), blur=1.0, opacity=0.9))
    return over(*layers).convert("RGB")


# The board seen at an angle, for the title picture.
FOCAL, CAMERA_Y, HORIZON, NEAR = 411.4, 5.946, -33.7, 10.29
BOARD_LAYOUT = [
    "........",
    "........",
    "....W...",
    "..BWWB..",
    "...BBW..",
    "..WBW...",
    ".....B..",
    "........",
]


def project(x, z, height=0.0):
    return (160 + FOCAL * x / z, HORIZON + FOCAL * (CAMERA_Y - height) / z)


def board_point(col, row):
    """Board coordinates: col from 0 (left) to 8, row from 0 (far) to 8 (near)."""
    return col - 4.0, NEAR + 8.0 - row


def perspective_board():
    size = SCREEN
    thickness = 0.3

    def quad(c0, r0, c1, r1, height=0.0):
        return [project(*board_point(c, r), height) for c, r in ((c0, r0), (c1, r0), (c1, r1), (c0, r1))]

    def poly_mask(points):
        return polygon_mask(size, points)

    frame = [-0.35, -0.35, 8.35, 8.35]
    top = poly_mask(quad(frame[0], frame[1], frame[2], frame[3]))
    front = poly_mask([project(*board_point(frame[0], 8.35)), project(*board_point(frame[2], 8.35)),
                       project(*board_point(frame[2], 8.35), -thickness),
                       project(*board_point(frame[0], 8.35), -thickness)])
    field = poly_mask(quad(0, 0, 8, 8))
    layers = [shadow(top, (0, 8), 6, 0.8), fill(front, (0, 70, 0)), fill(top, cat.CELL_BORDER)]
    layers.append(fill(field, vgradient(size, [(0.0, (70, 150, 0)), (0.5, (96, 192, 0)), (1.0, (120, 210, 20))])))
    lines = []
    for i in range(9):
        lines.append(quad(i - 0.03, 0, i + 0.03, 8))
        lines.append(quad(0, i - 0.03, 8, i + 0.03))
    grid = polygon_mask(size, *lines)
    layers.append(fill(grid, cat.CELL_BORDER))
    # The far side fades into the night.
    haze = solid(size, (11, 22, 44))
    fade = Image.new("L", size)
    fade.putdata([int(255 * 0.5 * smoothstep(160, 105, y)) for y in range(size[1]) for _ in range(size[0])])
    haze.putalpha(Image.composite(fade, Image.new("L", size, 0), top))
    layers.append(haze)
    for row, line in enumerate(BOARD_LAYOUT):
        for col, cell in enumerate(line):
            if cell != ".":
                layers.append(perspective_disc(col + 0.5, row + 0.5, "black" if cell == "B" else "white"))
    return over(solid(size, (0, 0, 0), 0), *layers)


def perspective_disc(col, row, style):
    size = SCREEN
    radius, height = 0.41, 0.1
    cx, cz = board_point(col, row)

    def ring(h):
        return [project(cx + radius * math.cos(a), cz + radius * math.sin(a), h)
                for a in (2 * math.pi * i / 48 for i in range(48))]
    side_colour = (10, 10, 14) if style == "black" else (170, 172, 180)
    body = polygon_mask(size, *[ring(height * k / 6) for k in range(7)])
    outline = ring(height)
    xs = [p[0] for p in outline]
    ys = [p[1] for p in outline]
    box = (int(min(xs)) - 1, int(min(ys)) - 1, int(max(xs)) + 2, int(max(ys)) + 2)

    def shade(x, y):
        sx, sy = x + box[0], y + box[1]
        if sy <= HORIZON:
            return (0, 0, 0, 0.0)
        z = FOCAL * (CAMERA_Y - height) / (sy - HORIZON)
        bx = (sx - 160) * z / FOCAL
        nx, ny = (bx - cx) / radius, (cz - z) / radius
        if nx * nx + ny * ny > 1.0:
            return (0, 0, 0, 0.0)
        return piece_colour(nx, ny, style) + (1.0,)
    face = supersample((box[2] - box[0], box[3] - box[1]), shade, 4)
    top = solid(size, (0, 0, 0), 0)
    top.paste(face, box[:2])
    base = polygon_mask(size, ring(0))
    return over(solid(size, (0, 0, 0), 0), shadow(base, (1, 2), 1.5, 0.6), fill(body, side_colour), top)


def texture_tile():
    """A light, seamless paper texture."""
    n = 34
    rng = random.Random(1994)
    noise = [rng.random() for _ in range(n * n)]
    big = Image.new("L", (n * 3, n * 3))
    tile = Image.new("L", (n, n))
    tile.putdata([int(v * 255) for v in noise])
    for i in range(3):
        for j in range(3):
            big.paste(tile, (i * n, j * n))
    soft = big.filter(ImageFilter.GaussianBlur(1.6)).crop((n, n, 2 * n, 2 * n))
    fine = big.filter(ImageFilter.GaussianBlur(0.5)).crop((n, n, 2 * n, 2 * n))
    data = []
    for a, b in zip(soft.getdata(), fine.getdata()):
        t = 0.65 * (a / 255 - 0.5) * 4 + 0.35 * (b / 255 - 0.5) * 2
        data.append(to8(mix((236, 228, 206), (250, 246, 234), clamp(0.5 + 0.5 * t))))
    image = Image.new("RGB", (n, n))
    image.putdata(data)
    return image


# Everything ------------------------------------------------------------------

def render_all():
    out = {}
    screens = {}
    fond5 = menu_background()
    out["fond5.bmp"] = ("rgb", fond5)
    screens["fond5.bmp"] = fond5
    indices, colours = pal.dithered(game_background())
    out["fond.bmp"] = ("indexed", indices, colours)
    screens["fond.bmp"] = pal.shown(indices, colours, SCREEN)
    out["titlescreen.bmp"] = ("rgb", title_background())

    out["pionnoir.bmp"] = ("indexed",) + board_piece("black", PIECE_RADIUS)
    out["pionblanc.bmp"] = ("indexed",) + board_piece("white", PIECE_RADIUS)
    out["pionnoir2.bmp"] = ("indexed",) + board_piece("black", SMALL_RADIUS)
    out["pionblanc2.bmp"] = ("indexed",) + board_piece("white", SMALL_RADIUS)
    out["pionnoir3.bmp"] = ("indexed",) + cursor_piece("black")
    out["pionblanc3.bmp"] = ("indexed",) + cursor_piece("white")

    for stem, text in MENU_TEXT.items():
        for suffix, lit in (("", False), ("b", True)):
            name = stem + suffix + ".bmp"
            layer = menu_label(text, cat.size_of(name), lit)
            out[name] = ("indexed",) + keyed(layer, screen_crop(screens, name))
    for stem, (text, style) in OWNER_TEXT.items():
        name = stem + ".bmp"
        layer = owner_caption(text, style, cat.size_of(name))
        out[name] = ("indexed",) + keyed(layer, screen_crop(screens, name))
    for stem, text in RESULT_TEXT.items():
        name = stem + ".bmp"
        layer = result_word(text, cat.size_of(name), SILVER if stem == "txt_loses" else GOLD)
        out[name] = ("indexed",) + keyed(layer, screen_crop(screens, name))
    for name, first in (("quindora2.bmp", "black"), ("quindora2b.bmp", "white")):
        out[name] = ("indexed",) + keyed(ornament(first), screen_crop(screens, name))
    tile = texture_tile()
    out["fondmess.bmp"] = ("indexed",) + pal.palettise(tile)
    return out
