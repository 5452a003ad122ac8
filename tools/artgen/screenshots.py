#!/usr/bin/python3
"""Screenshots of the real program for the README: the title, the menu, a
game in progress and a result screen, taken from its window on a private X
server with real key strokes.

    tools/artgen/screenshots.py GAME OUT_DIR

GAME is the built program (its folder must hold arial.ttf). Needs Xvfb,
xdotool and python3-xlib, as the end-to-end tests do, whose X session
helpers it uses.
"""

import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import xsession  # noqa: E402

# The cursor starts on (2, 2). A two-player opening for the game in progress,
# and a shortest game (white wiped out after nine plies) for the result.
OPENING = [(4, 5), (3, 5), (2, 5), (5, 5), (2, 3), (1, 5), (5, 6), (2, 2), (2, 1), (1, 1), (3, 6), (2, 6),
           (0, 1), (1, 3)]
WIPEOUT = [(2, 3), (2, 2), (2, 1), (1, 3), (0, 4), (5, 3), (6, 3), (2, 4), (3, 5)]


class Player:
    def __init__(self, game):
        self.game = game
        self.cursor = (2, 2)

    def settle(self, seconds=0.6):
        time.sleep(seconds)

    def play(self, moves):
        for x, y in moves:
            cx, cy = self.cursor
            keys = (["Left"] * (cx - x) + ["Right"] * (x - cx) +
                    ["Up"] * (cy - y) + ["Down"] * (y - cy))
            for key in keys:
                self.game.tap(key)
                self.settle(0.15)
            self.cursor = (x, y)
            self.game.tap("space")
            self.settle(1.6)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    program, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(out, exist_ok=True)
    server = xsession.XServer()
    try:
        game = xsession.Game(server, program)
        game.find_window(20)
        player = Player(game)
        player.settle(1.0)
        game.screenshot().save(os.path.join(out, "title.png"))

        game.tap("Return")
        player.settle()
        game.tap("Down")
        player.settle()
        game.screenshot().save(os.path.join(out, "menu.png"))
        game.tap("Up")
        game.tap("Up")
        player.settle()

        game.tap("Return")
        player.settle()
        player.play(OPENING)
        player.game.tap("Right")
        player.settle()
        player.cursor = (player.cursor[0] + 1, player.cursor[1])
        game.screenshot().save(os.path.join(out, "game.png"))

        game.tap("Escape")
        player.settle()
        game.tap("Return")
        player.settle()
        player.cursor = (2, 2)
        player.play(WIPEOUT)
        # Two messages: white has to skip, then the game has finished.
        game.tap("Return")
        player.settle(1.0)
        game.tap("space")
        player.settle(1.5)
        game.screenshot().save(os.path.join(out, "result.png"))
        game.close_window()
        game.wait()
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
