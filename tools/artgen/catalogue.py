"""The game's 25 pictures in archive order, with what the program expects of each."""

TEXT_KEY = (224, 160, 64)
PIECE_KEY = (224, 0, 128)
CELL_BORDER = (0, 128, 0)
CELL_FACE = (96, 192, 0)

# name, width, height, bits, key colour (None: drawn opaque)
PICTURES = [
    ("pionnoir3.bmp", 24, 24, 8, PIECE_KEY),
    ("pionnoir.bmp", 24, 24, 8, None),
    ("txt_bpo.bmp", 282, 23, 8, TEXT_KEY),
    ("txt_draws.bmp", 157, 49, 8, TEXT_KEY),
    ("txt_loses.bmp", 145, 49, 8, TEXT_KEY),
    ("txt_wins.bmp", 142, 49, 8, TEXT_KEY),
    ("txt_wpo.bmp", 287, 23, 8, TEXT_KEY),
    ("quindora2.bmp", 18, 81, 8, TEXT_KEY),
    ("quindora2b.bmp", 18, 81, 8, TEXT_KEY),
    ("fond5.bmp", 320, 240, 24, None),
    ("fond.bmp", 320, 240, 8, None),
    ("pionblanc2.bmp", 24, 24, 8, None),
    ("pionblanc3.bmp", 24, 24, 8, PIECE_KEY),
    ("pionblanc.bmp", 24, 24, 8, None),
    ("pionnoir2.bmp", 24, 24, 8, None),
    ("titlescreen.bmp", 320, 240, 24, None),
    ("txt_humvscom1.bmp", 183, 31, 8, TEXT_KEY),
    ("txt_humvscom1b.bmp", 183, 31, 8, TEXT_KEY),
    ("txt_humvscom2.bmp", 192, 31, 8, TEXT_KEY),
    ("txt_humvscom2b.bmp", 192, 31, 8, TEXT_KEY),
    ("txt_humvscom3.bmp", 183, 31, 8, TEXT_KEY),
    ("txt_humvscom3b.bmp", 183, 31, 8, TEXT_KEY),
    ("txt_humvshum.bmp", 151, 31, 8, TEXT_KEY),
    ("txt_humvshumb.bmp", 151, 31, 8, TEXT_KEY),
    ("fondmess.bmp", 34, 34, 8, None),
]

# Where the game draws each keyed picture, and over which background: its
# anti-aliased edges are blended toward what lies there on the screen.
MENU_X = 64
MENU_ROWS = {"txt_humvshum": 60, "txt_humvscom1": 90, "txt_humvscom2": 120, "txt_humvscom3": 150}


def size_of(name):
    for entry, w, h, _, _ in PICTURES:
        if entry == name:
            return w, h
    raise KeyError(name)


def screen_position(name):
    """(background, x, y) of a keyed picture on the screen that shows it."""
    stem = name[:-4]
    if stem.rstrip("b") in MENU_ROWS:
        return "fond5.bmp", MENU_X, MENU_ROWS[stem.rstrip("b")]
    w, h = size_of(name)
    if stem in ("txt_bpo", "txt_wpo"):
        return "fond5.bmp", (320 - w) // 2, 80
    if stem in ("txt_wins", "txt_loses"):
        return "fond5.bmp", (320 - w) // 2, 120
    if stem == "txt_draws":
        return "fond5.bmp", (320 - w) // 2, (240 - h) // 2
    side_y = (240 - 81) // 2 + 2
    if stem == "quindora2b":
        return "fond.bmp", 2, side_y
    if stem == "quindora2":
        return "fond.bmp", 318 - w, side_y
    raise KeyError(name)
