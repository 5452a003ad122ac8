#!/usr/bin/python3
"""Draws the game's screens from the picture files the way the program draws them,
so the artwork can be judged in place without running the game.

    tools/artgen/preview.py [--pictures DIR] OUT_DIR

Writes title.png, menu.png, game.png, result_black.png, result_white.png,
result_draw.png and pieces.png (the 24x24 pictures, enlarged).
"""

import argparse
import os
import sys

from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import catalogue as cat  # noqa: E402
import paint  # noqa: E402


class Screen:
    def __init__(self, folder):
        self.folder = folder
        self.image = Image.new("RGB", (320, 240))
        self.font = ImageFont.truetype(paint.font_path("sans"), 14)

    def load(self, name):
        return Image.open(os.path.join(self.folder, name)).convert("RGB")

    def blit(self, name, x, y, key=None):
        picture = self.load(name)
        if key is None:
            self.image.paste(picture, (x, y))
            return
        mask = Image.new("L", picture.size)
        mask.putdata([0 if p == key else 255 for p in picture.getdata()])
        self.image.paste(picture, (x, y), mask)

    def fill(self, x, y, w, h, colour):
        if w > 0 and h > 0:
            ImageDraw.Draw(self.image).rectangle([x, y, x + w - 1, y + h - 1], fill=colour)

    def text(self, x, y, text, colour):
        ImageDraw.Draw(self.image).text((x, y), text, font=self.font, fill=colour)


def menu(folder, mode):
    s = Screen(folder)
    s.blit("fond5.bmp", 0, 0)
    for i, stem in enumerate(["txt_humvshum", "txt_humvscom1", "txt_humvscom2", "txt_humvscom3"]):
        s.blit(stem + ("b" if i == mode else "") + ".bmp", 64, 60 + 30 * i, cat.TEXT_KEY)
    return s.image


def result(folder, winner):
    s = Screen(folder)
    s.blit("fond5.bmp", 0, 0)
    if winner is None:
        w, h = cat.size_of("txt_draws.bmp")
        s.blit("txt_draws.bmp", (320 - w) // 2, (240 - h) // 2, cat.TEXT_KEY)
        return s.image
    caption = "txt_bpo.bmp" if winner == "black" else "txt_wpo.bmp"
    s.blit(caption, (320 - cat.size_of(caption)[0]) // 2, 80, cat.TEXT_KEY)
    s.blit("txt_wins.bmp", (320 - 142) // 2, 120, cat.TEXT_KEY)
    return s.image


BOARD = [
    "........",
    "........",
    "..BWB...",
    "..WWBB..",
    "..BBWW..",
    "...BW...",
    "....W...",
    "........",
]


def game(folder, cursor, to_move):
    s = Screen(folder)
    s.blit("fond.bmp", 0, 0)
    s.fill(63, 23, 194, 194, cat.CELL_BORDER)
    s.blit("quindora2b.bmp", 2, 81, cat.TEXT_KEY)
    s.blit("quindora2.bmp", 300, 81, cat.TEXT_KEY)
    black = white = 0
    for x in range(8):
        for y in range(8):
            px, py = 64 + 24 * x, 24 + 24 * y
            cell = BOARD[y][x]
            if cell == "B":
                s.blit("pionnoir.bmp", px, py)
                black += 1
            elif cell == "W":
                s.blit("pionblanc.bmp", px, py)
                white += 1
            else:
                s.fill(px, py, 24, 24, cat.CELL_BORDER)
                s.fill(px + 1, py + 1, 22, 22, cat.CELL_FACE)
    for (cx, cy), who in zip(cursor, to_move):
        picture = "pionnoir3.bmp" if who == "black" else "pionblanc3.bmp"
        s.blit(picture, 64 + 24 * cx, 24 + 24 * cy, cat.PIECE_KEY)
    s.fill(63, 222, 194, 13, (0, 0, 0))
    s.fill(64, 223, white * 192 // (white + black), 11, (255, 255, 255))
    s.text(59 - 8 * len(str(white)), 221, str(white), (255, 255, 255))
    s.text(261, 221, str(black), (0, 0, 0))
    if to_move[-1] == "black":
        s.blit("pionnoir.bmp", 288, 208, cat.PIECE_KEY)
    else:
        s.blit("pionblanc.bmp", 8, 208, cat.PIECE_KEY)
    return s.image


def pieces(folder):
    names = ["pionnoir.bmp", "pionblanc.bmp", "pionnoir2.bmp", "pionblanc2.bmp",
             "pionnoir3.bmp", "pionblanc3.bmp"]
    strip = Image.new("RGB", (26 * len(names), 26), (255, 255, 255))
    for i, name in enumerate(names):
        strip.paste(Image.open(os.path.join(folder, name)).convert("RGB"), (26 * i + 1, 1))
    return strip.resize((strip.width * 6, strip.height * 6), Image.Resampling.NEAREST)


def main():
    root = os.path.dirname(os.path.dirname(HERE))
    parser = argparse.ArgumentParser(description="Draws the game's screens from the pictures.")
    parser.add_argument("--pictures", default=os.path.join(root, "assets", "pictures"))
    parser.add_argument("out")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    shots = {
        "title": Screen(args.pictures),
        "menu": menu(args.pictures, 1),
        "menu0": menu(args.pictures, 0),
        "game": game(args.pictures, [(5, 1), (3, 3)], ["black", "white"]),
        "game_black": game(args.pictures, [(2, 2), (6, 4)], ["white", "black"]),
        "result_black": result(args.pictures, "black"),
        "result_white": result(args.pictures, "white"),
        "result_draw": result(args.pictures, None),
    }
    shots["title"].blit("titlescreen.bmp", 0, 0)
    shots["title"] = shots["title"].image
    for name, image in shots.items():
        image.save(os.path.join(args.out, name + ".png"))
    pieces(args.pictures).save(os.path.join(args.out, "pieces.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
