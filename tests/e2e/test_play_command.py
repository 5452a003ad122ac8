"""README's play command on a machine that has nothing yet (QUINDORA_PLAY_COMMAND
runs it in a minimal Debian root): it installs what it needs, builds the game
and opens its window, 320x240, on the title picture."""

import os
import unittest

import pictures
from e2e_case import GameTestCase


class PlayCommandTest(GameTestCase):

    def test_play_command_builds_and_opens_the_game_on_its_title(self):
        timeout = int(os.environ.get("QUINDORA_PLAY_TIMEOUT", "1500"))
        game = self.start_game(program=os.environ["QUINDORA_PLAY_COMMAND"], cwd="/",
                               window_timeout=timeout)
        geometry = game.window.get_geometry()
        self.assertEqual((geometry.width, geometry.height), (pictures.WIDTH, pictures.HEIGHT))
        self.wait_for(game, pictures.title(), "the title picture")
        game.close_window()
        self.assertEqual(game.wait(), 0, game.stderr()[-4000:])


if __name__ == "__main__":
    unittest.main()
