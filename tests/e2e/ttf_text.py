"""Texts rendered the way the game renders them: SDL_ttf's blended rendering of
the game's own "arial.ttf" at 14 points, bold. Only the coverage (alpha) of
each pixel is returned; the caller blends it in the text's colour.
"""

import ctypes
import os

from PIL import Image

FONT_SIZE = 14
TTF_STYLE_BOLD = 1


class _PixelFormat(ctypes.Structure):
    _fields_ = [("palette", ctypes.c_void_p),
                ("BitsPerPixel", ctypes.c_uint8), ("BytesPerPixel", ctypes.c_uint8),
                ("Rloss", ctypes.c_uint8), ("Gloss", ctypes.c_uint8),
                ("Bloss", ctypes.c_uint8), ("Aloss", ctypes.c_uint8),
                ("Rshift", ctypes.c_uint8), ("Gshift", ctypes.c_uint8),
                ("Bshift", ctypes.c_uint8), ("Ashift", ctypes.c_uint8),
                ("Rmask", ctypes.c_uint32), ("Gmask", ctypes.c_uint32),
                ("Bmask", ctypes.c_uint32), ("Amask", ctypes.c_uint32)]


class _Surface(ctypes.Structure):
    _fields_ = [("flags", ctypes.c_uint32), ("format", ctypes.POINTER(_PixelFormat)),
                ("w", ctypes.c_int), ("h", ctypes.c_int), ("pitch", ctypes.c_uint16),
                ("pixels", ctypes.c_void_p)]


class _Color(ctypes.Structure):
    _fields_ = [("r", ctypes.c_uint8), ("g", ctypes.c_uint8),
                ("b", ctypes.c_uint8), ("unused", ctypes.c_uint8)]


_library = None
_font = None
_cache = {}


def font_path():
    """The game's font: QUINDORA_FONT_FILE (an installed game's), else the one
    beside the built program."""
    return os.environ.get("QUINDORA_FONT_FILE") or \
        os.path.join(os.path.dirname(os.environ["QUINDORA"]), "arial.ttf")


def _open():
    global _library, _font
    if _font is not None:
        return
    sdl = ctypes.CDLL("libSDL-1.2.so.0", mode=ctypes.RTLD_GLOBAL)
    ttf = ctypes.CDLL("libSDL_ttf-2.0.so.0")
    ttf.TTF_Init.restype = ctypes.c_int
    ttf.TTF_OpenFont.restype = ctypes.c_void_p
    ttf.TTF_OpenFont.argtypes = [ctypes.c_char_p, ctypes.c_int]
    ttf.TTF_SetFontStyle.argtypes = [ctypes.c_void_p, ctypes.c_int]
    ttf.TTF_RenderText_Blended.restype = ctypes.POINTER(_Surface)
    ttf.TTF_RenderText_Blended.argtypes = [ctypes.c_void_p, ctypes.c_char_p, _Color]
    sdl.SDL_FreeSurface.argtypes = [ctypes.POINTER(_Surface)]
    if ttf.TTF_Init() != 0:
        raise RuntimeError("TTF_Init failed")
    font = ttf.TTF_OpenFont(font_path().encode(), FONT_SIZE)
    if not font:
        raise RuntimeError("cannot open %s" % font_path())
    ttf.TTF_SetFontStyle(font, TTF_STYLE_BOLD)
    _library = (sdl, ttf)
    _font = font


def render(text):
    """The coverage of the rendered text, an "L" picture as large as the
    surface SDL_ttf makes for it."""
    if text in _cache:
        return _cache[text]
    _open()
    sdl, ttf = _library
    surface = ttf.TTF_RenderText_Blended(_font, text.encode("latin-1"), _Color(255, 255, 255, 0))
    if not surface:
        raise RuntimeError("SDL_ttf cannot render %r" % text)
    s = surface.contents
    fmt = s.format.contents
    if fmt.BytesPerPixel != 4 or not fmt.Amask:
        raise RuntimeError("unexpected text surface format")
    raw = ctypes.string_at(s.pixels, s.pitch * s.h)
    alpha = bytearray(s.w * s.h)
    for y in range(s.h):
        row = memoryview(raw)[y * s.pitch:y * s.pitch + 4 * s.w].cast("I")
        for x in range(s.w):
            alpha[y * s.w + x] = (row[x] & fmt.Amask) >> fmt.Ashift
    sdl.SDL_FreeSurface(surface)
    image = Image.frombytes("L", (s.w, s.h), bytes(alpha))
    _cache[text] = image
    return image
