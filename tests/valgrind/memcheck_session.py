"""A whole session of the real program under valgrind's memcheck, in a real
window under Xvfb: the title, the menu, a two-player game played to its end,
its messages and result, the menu again, then the window's close.

Memcheck ends the program with code 99 on any invalid access, use of an
uninitialised value, bad free, or a definitely or indirectly lost block that
the suppressions (quindora.supp beside this file) don't cover.
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from e2e_case import GameTestCase, artifact_folder  # noqa: E402

ERROR_EXIT = 99


def memcheck(log):
    return ["valgrind", "--tool=memcheck", "--leak-check=full",
            "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
            "--error-exitcode=%d" % ERROR_EXIT, "--num-callers=30",
            "--suppressions=" + os.path.join(HERE, "quindora.supp"),
            "--gen-suppressions=all", "--log-file=" + log]


class MemcheckSession(GameTestCase):

    def test_whole_session_is_clean(self):
        log = os.path.join(artifact_folder(), "memcheck.log")
        game = self.start_game(prefix=memcheck(log), window_timeout=120)
        try:
            self.play_session(game)
            game.close_window()
            code = game.wait(timeout=120)
        except BaseException:
            print("\n--- memcheck log so far (%s):" % log)
            print(open(log).read() if os.path.exists(log) else "(none)")
            raise
        report = open(log).read()
        if code != 0:
            print(report)
        self.assertEqual(code, 0, "memcheck found errors (log: %s)" % log)
        self.assertIn("ERROR SUMMARY: 0 errors", report)

    def play_session(self, game):
        self.to_menu(game)
        self.choose_mode(game, 1, 0)
        game.tap("Return")
        walker = self.play_wipeout(game)
        self.finish_wipeout(game, walker, confirm="Return")

if __name__ == "__main__":
    unittest.main()
