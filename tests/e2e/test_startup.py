"""Start-up and shutdown of the real program: the title picture, closing the
window, the start-up failures, and a folder without the font."""

import os
import pty
import select
import signal
import subprocess
import tempfile
import time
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

    def test_start_up_failures_print_their_message_and_exit_1(self):
        with tempfile.TemporaryDirectory(prefix="quindora-e2e-") as folder:
            refuser = build_video_mode_refuser(folder)
            unused_display = ":%d" % (int(self.server.name[1:]) + 1000)
            cases = [
                ("no video mode", self.server.name, preload_environment(refuser),
                 r"Erreur d'init du mode video: no 320x240x32 mode on this display\n"),
                # SDL's own text here depends on the drivers it tries.
                ("no display", unused_display, {},
                 r"Erreur d'init du mode video: \S[^\n]*\n"),
            ]
            for name, display_name, env, message in cases:
                with self.subTest(name):
                    env = dict(env, DISPLAY=display_name, SDL_VIDEODRIVER="x11")
                    game = xsession.Game(None, env=env)
                    self.games.append(game)
                    self.assertEqual(game.wait(), 1)
                    self.assertRegex(game.stderr(), "^" + message + "$")
                    self.assertEqual(xsession.windows_by_caption(self.server.display), [])

    def test_without_a_display_no_text_mode_and_an_exit_at_once(self):
        """No DISPLAY and no SDL_VIDEODRIVER, started in a terminal: SDL's
        text-mode drivers would draw the title there; the game writes nothing
        to the terminal and ends at once with the video message."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
        env["TERM"] = "xterm"
        program = os.environ["QUINDORA"]
        controller, terminal = pty.openpty()
        started = time.monotonic()
        try:
            game = subprocess.Popen([program], cwd=os.path.dirname(program), env=env,
                                    stdin=terminal, stdout=terminal, stderr=subprocess.PIPE)
            os.close(terminal)
            terminal = None
            try:
                stderr = game.communicate(timeout=xsession.scaled(20))[1].decode()
            except subprocess.TimeoutExpired:
                game.kill()
                game.communicate()
                self.fail("the game did not end without a display")
            written = b""
            while select.select([controller], [], [], 0.2)[0]:
                try:
                    chunk = os.read(controller, 4096)
                except OSError:  # the terminal's other end is closed
                    break
                if not chunk:
                    break
                written += chunk
        finally:
            if terminal is not None:
                os.close(terminal)
            os.close(controller)
        self.assertEqual(game.returncode, 1, stderr)
        self.assertLess(time.monotonic() - started, xsession.scaled(10))
        self.assertEqual(written, b"")
        self.assertRegex(stderr, r"(^|\n)Erreur d'init du mode video: \S[^\n]*\n$")

    def test_ctrl_c_ends_the_game_as_closing_the_window_does(self):
        for where in ("title", "menu", "game"):
            with self.subTest(where):
                game = self.start_game()
                if where == "title":
                    self.wait_for(game, pictures.title(), "the title picture")
                else:
                    self.to_menu(game)
                if where == "game":
                    game.tap("space")
                    self.wait_for(game, pictures.game(pictures.reversi.Position.start(), (2, 2)),
                                  "the opening position")
                game.process.send_signal(signal.SIGINT)
                self.assertEqual((game.wait(), game.stderr()), (0, ""))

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
