"""The game as the Debian package installs it, started by its menu command
(QUINDORA_MENU_COMMAND, the launcher in a throwaway root): the launcher must
run it in its data folder, where it finds no font and asks the system; its
window's class is the one the menu entry (QUINDORA_DESKTOP_ENTRY) names."""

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
            # A dock matches the window to the menu entry by its class.
            with open(os.environ["QUINDORA_DESKTOP_ENTRY"], encoding="utf-8") as entry:
                wm_class = [line.strip().split("=", 1)[1] for line in entry
                            if line.startswith("StartupWMClass=")]
            self.assertEqual(wm_class, [game.window.get_wm_class()[1]])
            self.to_menu(game)
            game.tap("space")
            self.wait_for(game, pictures.game(pictures.reversi.Position.start(), (2, 2)),
                          "the opening position with its texts")
            self.close_and_check_exit(game)


if __name__ == "__main__":
    unittest.main()
