"""What every end-to-end test shares: a private X server, the game on it, and
waiting for the screen to settle on an expected frame."""

import os
import re
import tempfile
import time
import unittest

import pictures
import reversi
import xsession
from game_walks import Walker
from xsession import scaled

SKIP_WHITE = "White pawns' owner has to skip !"
FINISHED = "The game has finished !"


def artifact_folder():
    base = os.environ.get("QUINDORA_BUILD_DIR")
    folder = os.path.join(base, "e2e-artifacts") if base else \
        os.path.join(tempfile.gettempdir(), "quindora-e2e-artifacts")
    os.makedirs(folder, exist_ok=True)
    return folder


class GameTestCase(unittest.TestCase):
    """Each test gets its own X server; games started with start_game are
    killed at the end if a test left them running."""

    def setUp(self):
        self.server = xsession.XServer()
        self.games = []

    def tearDown(self):
        for game in self.games:
            game.kill()
        self.server.close()

    def start_game(self, window_timeout=20, **options):
        game = xsession.Game(self.server, **options)
        self.games.append(game)
        game.find_window(timeout=window_timeout)
        return game

    def wait_for(self, game, expected, what, timeout=15):
        """Polls screenshots until two in a row are equal and show the expected
        frame. On failure the last screenshot, the expected frame and their
        difference are saved under the build's e2e-artifacts folder."""
        deadline = time.monotonic() + scaled(timeout)
        previous = None
        while True:
            shot = game.screenshot()
            settled = previous is not None and shot.tobytes() == previous.tobytes()
            if settled and expected.mismatch(shot) is None:
                return shot
            if time.monotonic() > deadline:
                self._fail_frame(game, expected, shot, what, timeout)
            previous = shot
            time.sleep(0.02)

    def _fail_frame(self, game, expected, shot, what, timeout):
        count, box = expected.mismatch(shot) or (0, None)
        stem = re.sub(r"[^A-Za-z0-9]+", "-", "%s-%s" % (self.id().split(".")[-1], what)).strip("-")
        folder = artifact_folder()
        shot.save(os.path.join(folder, stem + "-actual.png"))
        expected.image.save(os.path.join(folder, stem + "-expected.png"))
        expected.difference_picture(shot).save(os.path.join(folder, stem + "-diff.png"))
        running = game.process.poll() is None
        self.fail("the screen did not settle on %s within %ss: %d pixels differ in %s "
                  "(game %s; pictures in %s/%s-*.png); stderr: %r"
                  % (what, timeout, count, box, "running" if running else "ended",
                     folder, stem, game.stderr()))

    def close_and_check_exit(self, game, stderr=""):
        """Closes the window as a window manager would and expects exit code 0
        and the given standard error."""
        game.close_window()
        code = game.wait()
        self.assertEqual((code, game.stderr()), (0, stderr))

    # -- common walks ---------------------------------------------------------------

    def to_menu(self, game, mode=1):
        self.wait_for(game, pictures.title(), "the title picture")
        game.tap("Return")
        return self.wait_for(game, pictures.menu(mode), "the menu with mode %d" % mode)

    def choose_mode(self, game, current, wanted):
        while current != wanted:
            step = 1 if wanted > current else -1
            game.tap("Down" if step > 0 else "Up")
            current += step
            self.wait_for(game, pictures.menu(current), "the menu with mode %d" % current)

    def play_wipeout(self, game):
        """Plays the nine-ply wipe-out with both colours from the keyboard and
        waits for white's skip message over the last position."""
        walker = Walker(self, game)
        walker.expect("the opening position")
        for move in reversi.WIPEOUT_LINE[:-1]:
            walker.place(move)
        walker.place(reversi.WIPEOUT_LINE[-1], settles=False)
        self.assertEqual(walker.position.white, 0)
        self.wait_for(game, walker.frame().message_box(SKIP_WHITE), "white's skip message")
        return walker

    @staticmethod
    def final_boxes(walker):
        # The board is drawn again before the second box: it stands alone.
        return walker.frame().message_box(FINISHED)

    def finish_wipeout(self, game, walker, confirm="space"):
        """From white's skip message: the game-over message (left with
        `confirm`), black's win on the result screen, then the menu."""
        game.tap("Return")
        self.wait_for(game, self.final_boxes(walker), "the game-over message")
        game.tap(confirm)
        final = walker.position
        self.wait_for(game, pictures.result(final.black, final.white), "black's win")
        game.tap("Return")
        self.wait_for(game, pictures.menu(0), "the menu after the result")
