"""Start-up and shutdown of the real program: the title picture, closing the
window, Ctrl-C, the start-up failures (no video mode, no display: no
text-mode drivers), and where the font is found: beside the program, in its
data folder, or nowhere."""

import os
import pty
import select
import shutil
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

    def start_elsewhere(self, folder, layout, env=None):
        """Copies the program (and the font where layout puts it) under
        folder and starts it from a working folder of its own, without the
        font. layout: "beside" the program, in the installed "data" folder,
        or "none"."""
        program = os.environ["QUINDORA"]
        font = os.path.join(os.path.dirname(program), "arial.ttf")
        program_dir = os.path.join(folder, "lib", "games", "quindora")
        data_dir = os.path.join(folder, "share", "games", "quindora")
        work_dir = os.path.join(folder, "work")
        for made in (program_dir, data_dir, work_dir):
            os.makedirs(made)
        shutil.copy(program, program_dir)
        if layout != "none":
            shutil.copy(font, program_dir if layout == "beside" else data_dir)
        return self.start_game(program=os.path.join(program_dir, os.path.basename(program)),
                               cwd=work_dir, env=env)

    def test_the_font_beside_the_program_or_in_its_data_folder(self):
        for layout in ("beside", "data"):
            with self.subTest(layout), tempfile.TemporaryDirectory(prefix="quindora-e2e-") as folder:
                game = self.start_elsewhere(folder, layout, env=self.no_system_fonts(folder))
                self.to_menu(game)
                game.tap("space")
                self.wait_for(game, pictures.game(pictures.reversi.Position.start(), (2, 2)),
                              "the opening position with its counts")
                self.close_and_check_exit(game)

    @staticmethod
    def no_system_fonts(folder):
        config = os.path.join(folder, "no-fonts.conf")
        with open(config, "w") as f:
            f.write('<?xml version="1.0"?>\n<fontconfig></fontconfig>\n')
        return {"FONTCONFIG_FILE": config}

    def test_without_any_font_the_game_runs_and_says_where_it_looked(self):
        with tempfile.TemporaryDirectory(prefix="quindora-e2e-") as folder:
            game = self.start_elsewhere(folder, "none", env=self.no_system_fonts(folder))
            self.to_menu(game)
            game.tap("space")
            self.wait_for(game, pictures.game(pictures.reversi.Position.start(), (2, 2), fonts=False),
                          "the opening position without texts")
            game.tap("Escape")
            self.wait_for(game, pictures.menu(1), "the menu again")
            game.close_window()
            self.assertEqual(game.wait(), 0, game.stderr())
            message = game.stderr()
            self.assertEqual(message.count("\n"), 1, message)
            for place in ("arial.ttf", os.path.join(folder, "lib", "games", "quindora", "arial.ttf"),
                          "share/games/quindora/arial.ttf", "fontconfig"):
                self.assertIn(place, message)


if __name__ == "__main__":
    unittest.main()
