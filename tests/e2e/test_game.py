"""The menu and games as a player meets them: menu keys, the opening position,
moves against the computer at level 3, Escape, a whole two-player game with
its messages and result, and closing the window in the middle of each."""

import unittest

import pictures
import reversi
from e2e_case import GameTestCase
from game_walks import Walker


def predictable_move(position):
    """A legal move for black after which level 3's answer is decided by its
    scores, preferring the cells nearest the centre."""
    for move in sorted(position.legal_moves(reversi.BLACK),
                       key=lambda m: (abs(m[0] - 3.5) + abs(m[1] - 3.5), m)):
        if reversi.level3_choice(position.play(*move)) is not None:
            return move
    raise AssertionError("no move with a predictable answer")


class MenuAndGameTest(GameTestCase):

    def test_menu_keys_level_3_game_escape_and_close_in_menu(self):
        game = self.start_game()
        self.to_menu(game, mode=1)
        # One step per strike; Up at the top and Down at the bottom do nothing.
        for key, mode in (("Down", 2), ("Up", 1), ("Up", 0), ("Up", 0),
                          ("Down", 1), ("Down", 2), ("Down", 3), ("Down", 3)):
            game.tap(key)
            self.wait_for(game, pictures.menu(mode), "mode %d after %s" % (mode, key))
        # Held, Up moves once at once, then repeats after half a second.
        game.key_down("Up")
        try:
            self.wait_for(game, pictures.menu(2), "mode 2 at the key-down", timeout=0.45)
            self.wait_for(game, pictures.menu(0), "mode 0 by key repeat", timeout=5)
        finally:
            game.key_up("Up")
        self.choose_mode(game, 0, 3)

        game.tap("space")
        walker = Walker(self, game)
        walker.expect("the opening position")
        for _ in range(3):
            move = predictable_move(walker.position)
            walker.place(move)  # the black move stays on screen during the pause
            walker.computer_reply()

        game.tap("Escape")
        self.wait_for(game, pictures.menu(3), "the menu showing mode 3")
        self.close_and_check_exit(game)

    def test_two_player_game_to_its_end_then_close_in_the_next(self):
        game = self.start_game()
        self.to_menu(game)
        self.choose_mode(game, 1, 0)
        game.tap("Return")
        walker = self.play_wipeout(game)
        self.finish_wipeout(game, walker)

        game.tap("Return")
        Walker(self, game).expect("a new game, two players")
        self.close_and_check_exit(game)

    def test_closing_the_window_ends_the_program(self):
        """In the menu, in a game, during a message box, on the result screen
        (the title: see the start-up tests)."""
        for where in ("menu", "game", "message box", "result"):
            with self.subTest(where):
                game = self.start_game()
                try:
                    self.close_in(game, where)
                finally:
                    game.kill()

    def close_in(self, game, where):
        self.to_menu(game)
        if where == "game":
            game.tap("Return")
            Walker(self, game).expect("the opening position")
        elif where in ("message box", "result"):
            self.choose_mode(game, 1, 0)
            game.tap("Return")
            walker = self.play_wipeout(game)
            if where == "result":
                game.tap("Return")
                self.wait_for(game, self.final_boxes(walker), "the game-over message")
                game.tap("Return")
                self.wait_for(game, pictures.result(walker.position.black, 0), "the result")
        self.close_and_check_exit(game)


if __name__ == "__main__":
    unittest.main()
