"""The pictures the game must show, composed from the archive's own entries.

A Canvas is an expected frame: an RGB picture plus, for each pixel, how far
the screen may stray from it (0 everywhere but on anti-aliased text, whose
blending the tests don't model to the last bit).
"""

import os
import subprocess
import tempfile

from PIL import Image, ImageChops

import reversi

WIDTH, HEIGHT = 320, 240
TEXT_KEY = (0xE0, 0xA0, 0x40)
PIECE_KEY = (0xE0, 0x00, 0x80)
BLACK_RGB = (0, 0, 0)
WHITE_RGB = (255, 255, 255)
FRAME_GREEN = (0x00, 0x80, 0x00)
FACE_GREEN = (0x60, 0xC0, 0x00)

# Anti-aliased text is blended by SDL's blitters, which round differently
# from one another; a text pixel may stray this far from the exact blend.
TEXT_TOLERANCE = 2

MENU_LABELS = (  # mode, y, plain entry, highlighted entry
    (0, 60, "txt_humvshum.bmp", "txt_humvshumb.bmp"),
    (1, 90, "txt_humvscom1.bmp", "txt_humvscom1b.bmp"),
    (2, 120, "txt_humvscom2.bmp", "txt_humvscom2b.bmp"),
    (3, 150, "txt_humvscom3.bmp", "txt_humvscom3b.bmp"),
)


# --- the archive's entries ---------------------------------------------------

def archive_path():
    """The archive built into the game: the build's choice if it made one,
    else the one in the source tree."""
    build = os.environ.get("QUINDORA_BUILD_DIR")
    if build:
        cache = os.path.join(build, "CMakeCache.txt")
        if os.path.exists(cache):
            with open(cache, encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith("QUINDORA_ASSET_ARCHIVE:"):
                        return line.split("=", 1)[1].strip()
    return os.path.join(os.environ["QUINDORA_SOURCE_DIR"], "assets", "quindora.rar")


def _extracted_entries(path):
    """The archive's entries, extracted with the project's own `rar20 x`."""
    tool = os.environ["RAR20"]
    with tempfile.TemporaryDirectory(prefix="quindora-e2e-") as folder:
        run = subprocess.run([tool, "x", path, folder], capture_output=True, timeout=120)
        if run.returncode != 0:
            raise RuntimeError("%s x %s failed (%d): %s"
                               % (tool, path, run.returncode, run.stderr.decode(errors="replace")))
        entries = {}
        for root, _, files in os.walk(folder):
            for name in files:
                with open(os.path.join(root, name), "rb") as f:
                    entries[name.lower()] = f.read()
        return entries


_ENTRIES = None


def entries():
    global _ENTRIES
    if _ENTRIES is None:
        path = archive_path()
        _ENTRIES = _extracted_entries(path)
    return _ENTRIES


_PICTURES = {}


def picture(name):
    """An entry as an RGB picture."""
    if name not in _PICTURES:
        import io
        data = entries()[name.lower()]
        _PICTURES[name] = Image.open(io.BytesIO(data)).convert("RGB")
    return _PICTURES[name]


def _key_mask(image, key):
    """255 where the picture's pixel is not the key colour."""
    bands = ImageChops.difference(image, Image.new("RGB", image.size, key)).split()
    spread = ImageChops.lighter(ImageChops.lighter(bands[0], bands[1]), bands[2])
    return spread.point(lambda v: 255 if v else 0)


# --- expected frames -----------------------------------------------------------

class Canvas:
    """An expected frame, drawn with the game's own primitives."""

    def __init__(self, fonts=True):
        self.image = Image.new("RGB", (WIDTH, HEIGHT), BLACK_RGB)
        self.tolerance = Image.new("L", (WIDTH, HEIGHT), 0)
        self.fonts = fonts
        self.text_boxes = []  # (x, y, w, h) of every text drawn

    def copy(self):
        other = Canvas(self.fonts)
        other.image = self.image.copy()
        other.tolerance = self.tolerance.copy()
        other.text_boxes = list(self.text_boxes)
        return other

    def blit(self, name, x, y, key=None):
        image = picture(name)
        mask = _key_mask(image, key) if key else Image.new("L", image.size, 255)
        self.image.paste(image, (x, y), mask)
        self.tolerance.paste(0, (x, y, x + image.width, y + image.height), mask)
        return self

    def fill(self, x, y, w, h, colour):
        if w > 0 and h > 0:
            self.image.paste(colour, (x, y, x + w, y + h))
            self.tolerance.paste(0, (x, y, x + w, y + h))
        return self

    def frame(self, x, y, w, h, colour):
        """The game's one-pixel outline: rows y and y + h, columns x and x + w."""
        self.fill(x, y, w, 1, colour)
        self.fill(x, y + h, w, 1, colour)
        self.fill(x, y, 1, h, colour)
        self.fill(x + w, y, 1, h, colour)
        return self

    def text(self, x, y, text, colour):
        if not self.fonts:
            return self
        import ttf_text
        rendered = ttf_text.render(text)
        self.text_boxes.append((x, y, rendered.width, rendered.height))
        blended = Image.composite(Image.new("RGB", rendered.size, colour),
                                  self.image.crop((x, y, x + rendered.width, y + rendered.height)),
                                  rendered)
        self.image.paste(blended, (x, y))
        slack = rendered.point(lambda a: TEXT_TOLERANCE if a else 0)
        self.tolerance.paste(ImageChops.lighter(
            slack, self.tolerance.crop((x, y, x + rendered.width, y + rendered.height))), (x, y))
        return self

    def message_box(self, text):
        """A message box drawn over this frame."""
        width = 0
        if self.fonts:
            import ttf_text
            width = ttf_text.render(text).width
        left = (WIDTH - width) // 2
        self.fill(left - 10, 100, width + 20, 35, WHITE_RGB)
        self.frame(left - 10, 100, width + 20, 35, BLACK_RGB)
        return self.text(left, 110, text, BLACK_RGB)

    def mismatch(self, shot):
        """None when the screenshot shows this frame, else (pixels, bbox) of
        the pixels that differ."""
        bands = ImageChops.difference(shot, self.image).split()
        spread = ImageChops.lighter(ImageChops.lighter(bands[0], bands[1]), bands[2])
        wrong = ImageChops.subtract(spread, self.tolerance).point(lambda v: 255 if v else 0)
        box = wrong.getbbox()
        if box is None:
            return None
        return wrong.histogram()[255], box

    def difference_picture(self, shot):
        bands = ImageChops.difference(shot, self.image).split()
        spread = ImageChops.lighter(ImageChops.lighter(bands[0], bands[1]), bands[2])
        return ImageChops.subtract(spread, self.tolerance).point(lambda v: 255 if v else 0)


def title():
    return Canvas().blit("titlescreen.bmp", 0, 0)


def menu(mode):
    canvas = Canvas().blit("fond5.bmp", 0, 0)
    for label_mode, y, plain, lit in MENU_LABELS:
        canvas.blit(lit if label_mode == mode else plain, 64, y, TEXT_KEY)
    return canvas


def cell_origin(x, y):
    return 64 + 24 * x, 24 + 24 * y


def game(position, cursor, fonts=True):
    """The game screen for a position (board, counts, player to move) with the
    cursor on cell `cursor`."""
    canvas = Canvas(fonts).blit("fond.bmp", 0, 0)
    canvas.fill(63, 23, 194, 194, FRAME_GREEN)
    side = picture("quindora2.bmp")
    side_y = (HEIGHT - side.height) // 2 + 2
    canvas.blit("quindora2b.bmp", 2, side_y, TEXT_KEY)
    canvas.blit("quindora2.bmp", 318 - side.width, side_y, TEXT_KEY)
    for x in range(8):
        for y in range(8):
            px, py = cell_origin(x, y)
            cell = position.board[x][y]
            if cell == reversi.EMPTY:
                canvas.fill(px, py, 24, 24, FRAME_GREEN)
                canvas.fill(px + 1, py + 1, 22, 22, FACE_GREEN)
            else:
                canvas.blit("pionnoir.bmp" if cell == reversi.BLACK else "pionblanc.bmp", px, py)
    cursor_picture = "pionnoir3.bmp" if position.player == reversi.BLACK else "pionblanc3.bmp"
    canvas.blit(cursor_picture, *cell_origin(*cursor), key=PIECE_KEY)
    canvas.fill(63, 222, 194, 13, BLACK_RGB)
    canvas.fill(64, 223, position.white * 192 // (position.white + position.black), 11, WHITE_RGB)
    white_text = "%i" % position.white
    canvas.text(59 - 8 * len(white_text), 221, white_text, WHITE_RGB)
    canvas.text(261, 221, "%i" % position.black, BLACK_RGB)
    if position.player == reversi.BLACK:
        canvas.blit("pionnoir.bmp", 288, 208, PIECE_KEY)
    else:
        canvas.blit("pionblanc.bmp", 8, 208, PIECE_KEY)
    return canvas


def result(black, white):
    canvas = Canvas().blit("fond5.bmp", 0, 0)
    if black == white:
        draws = picture("txt_draws.bmp")
        return canvas.blit("txt_draws.bmp", (WIDTH - draws.width) // 2,
                           (HEIGHT - draws.height) // 2, TEXT_KEY)
    caption = "txt_bpo.bmp" if black > white else "txt_wpo.bmp"
    canvas.blit(caption, (WIDTH - picture(caption).width) // 2, 80, TEXT_KEY)
    return canvas.blit("txt_wins.bmp", (WIDTH - picture("txt_wins.bmp").width) // 2, 120, TEXT_KEY)


def read_board(shot):
    """The pieces a game-screen screenshot shows, cell by cell: BLACK, WHITE,
    EMPTY, or None for a cell that looks like none of them (the cursor's)."""
    looks = {
        reversi.BLACK: picture("pionnoir.bmp"),
        reversi.WHITE: picture("pionblanc.bmp"),
    }
    empty = Image.new("RGB", (24, 24), FRAME_GREEN)
    empty.paste(FACE_GREEN, (1, 1, 23, 23))
    looks[reversi.EMPTY] = empty
    board = [[None] * 8 for _ in range(8)]
    for x in range(8):
        for y in range(8):
            px, py = cell_origin(x, y)
            cell = shot.crop((px, py, px + 24, py + 24))
            for value, look in looks.items():
                if ImageChops.difference(cell, look).getbbox() is None:
                    board[x][y] = value
    return board
