"""What every end-to-end test shares: a private X server, the game on it, and
waiting for the screen to settle on an expected frame."""

import os
import re
import tempfile
import time
import unittest

import pictures
import xsession
from xsession import scaled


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
