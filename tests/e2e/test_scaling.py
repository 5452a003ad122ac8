"""The installed game on sdl12-compat (QUINDORA_MENU_COMMAND, the launcher of
a Debian 13 installation): a window enlarged with SDL12COMPAT_WINDOW_SCALING=2
shows every pixel of the game as a sharp 2x2 block, as the launcher asks
sdl12-compat for nearest-pixel scaling unless told otherwise."""

import os
import tempfile
import time
import unittest

from PIL import Image

import pictures
from e2e_case import GameTestCase
from xsession import scaled


class ScaledWindowTest(GameTestCase):

    def test_doubled_window_shows_the_title_in_sharp_blocks(self):
        with tempfile.TemporaryDirectory(prefix="quindora-e2e-") as elsewhere:
            game = self.start_game(program=os.environ["QUINDORA_MENU_COMMAND"], cwd=elsewhere,
                                   env={"SDL12COMPAT_WINDOW_SCALING": "2"})
            geometry = game.window.get_geometry()
            self.assertEqual((geometry.width, geometry.height),
                             (2 * pictures.WIDTH, 2 * pictures.HEIGHT))
            expected = pictures.picture("titlescreen.bmp").resize(
                (2 * pictures.WIDTH, 2 * pictures.HEIGHT), Image.NEAREST).tobytes()
            deadline = time.monotonic() + scaled(15)
            while game.screenshot().tobytes() != expected:
                if time.monotonic() > deadline:
                    shot = game.screenshot()
                    shot.save(os.path.join(tempfile.gettempdir(), "quindora-scaled-title.png"))
                    self.fail("the doubled window does not show the title in 2x2 blocks")
                time.sleep(0.1)
            game.close_window()
            self.assertEqual(game.wait(), 0)


if __name__ == "__main__":
    unittest.main()
