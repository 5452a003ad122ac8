"""The game as the Debian package installs it, started by its menu command
(QUINDORA_MENU_COMMAND, the launcher in a throwaway root): the launcher must
run it in its data folder, where arial.ttf links to the system's font."""

import os
import tempfile
import unittest

import pictures
from e2e_case import GameTestCase


class InstalledGameTest(GameTestCase):

    def test_menu_command_shows_the_title_then_the_board_with_its_texts(self):
        # Started elsewhere, as a desktop would: no font in this folder.
        with tempfile.TemporaryDirectory(prefix="quindora-e2e-") as elsewhere:
            game = self.start_game(program=os.environ["QUINDORA_MENU_COMMAND"], cwd=elsewhere)
            self.to_menu(game)
            game.tap("space")
            self.wait_for(game, pictures.game(pictures.reversi.Position.start(), (2, 2)),
                          "the opening position with its texts")
            self.close_and_check_exit(game)


if __name__ == "__main__":
    unittest.main()
