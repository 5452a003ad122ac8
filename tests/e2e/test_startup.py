"""Start-up and shutdown of the real program: the title picture, closing the
window, the start-up failures, and a folder without the font."""

import os
import subprocess
import tempfile
import unittest

import pictures
import xsession
from e2e_case import GameTestCase

HERE = os.path.dirname(os.path.abspath(__file__))


def build_video_mode_refuser(folder):
    """The preload library that makes SDL_SetVideoMode fail (see its source)."""
    flags = subprocess.run(["pkg-config", "--cflags", "sdl"], capture_output=True, text=True,
                           check=True).stdout.split()
    library = os.path.join(folder, "refuse_video_mode.so")
    subprocess.run(["cc", "-shared", "-fPIC", "-o", library,
                    os.path.join(HERE, "refuse_video_mode.c")] + flags, check=True)
    return library


def preload_environment(library):
    env = {"LD_PRELOAD": library}
    # A sanitized game wants its runtime first among the libraries; the
    # preloaded one comes before it, which is harmless here.
    asan = os.environ.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    return env


class StartupTest(GameTestCase):

    def test_title_picture_then_close(self):
        game = self.start_game()
        window = game.window.get_geometry()
        self.assertEqual((window.width, window.height), (320, 240))
        self.wait_for(game, pictures.title(), "the title picture")
        self.close_and_check_exit(game)

    def test_start_up_failures_print_their_message_and_exit_0(self):
        with tempfile.TemporaryDirectory(prefix="quindora-e2e-") as folder:
            refuser = build_video_mode_refuser(folder)
            unused_display = ":%d" % (int(self.server.name[1:]) + 1000)
            cases = [
                ("no video mode", self.server.name, preload_environment(refuser),
                 r"Erreur d'init du mode video: no 320x240x32 mode on this display\n"),
                # SDL's own text here depends on the drivers it tries.
                ("no display", unused_display, {},
                 r"Erreur d'initialisation de SDL: \S[^\n]*\n"),
            ]
            for name, display_name, env, message in cases:
                with self.subTest(name):
                    env = dict(env, DISPLAY=display_name, SDL_VIDEODRIVER="x11")
                    game = xsession.Game(None, env=env)
                    self.games.append(game)
                    self.assertEqual(game.wait(), 0)
                    self.assertRegex(game.stderr(), "^" + message + "$")
                    self.assertEqual(xsession.windows_by_caption(self.server.display), [])

    def test_without_the_font_the_game_runs_and_closes_cleanly(self):
        with tempfile.TemporaryDirectory(prefix="quindora-e2e-") as folder:
            self.assertFalse(os.path.exists(os.path.join(folder, "arial.ttf")))
            game = self.start_game(cwd=folder)
            self.to_menu(game)
            game.tap("space")
            self.wait_for(game, pictures.game(pictures.reversi.Position.start(), (2, 2), fonts=False),
                          "the opening position without texts")
            game.tap("Escape")
            self.wait_for(game, pictures.menu(1), "the menu again")
            game.close_window()
            self.assertEqual(game.wait(), 0, game.stderr())


if __name__ == "__main__":
    unittest.main()
