#!/usr/bin/python3
"""The Windows program under Wine, as a player has it, in a window of a private
X server, with real key strikes, every settled frame compared with frames
composed from the archive's pictures (the helpers of the end-to-end tests,
tests/e2e).

WindowsGameTest starts the program from the folder the zip was unpacked
into, for one session: the window's icon and the title picture; a game against level 3
whose replies to a fixed line of black moves are each chosen by score among
three or more legal cells (a random answer cannot pass by luck), left with
Escape; a two-player game to the result screen; a new game left with Escape;
closing the window, after which the program exits with code 0 and has written
nothing to standard error.

InstalledGameTest starts the installed program as Windows does from its
Start-menu shortcut: the target and the working folder read from the .lnk
file. The opening position is drawn with its counts; closing the window
ends the program with code 0.

Run by scripts/windows/smoke.sh and scripts/windows/installer_test.sh, one
class each, which set the environment:
  QUINDORA_WINDOWS_GAME_DIR  the unpacked folder, with quindora.exe and arial.ttf
  QUINDORA_ICON              the .ico file the program carries
  QUINDORA_SHORTCUT          the installed shortcut (InstalledGameTest)
  QUINDORA                   the program, beside the font the texts are drawn with
  WINEPREFIX                 a ready Wine prefix
  RAR20, QUINDORA_BUILD_DIR  as for the end-to-end tests (the pictures)
"""

import os
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from PIL import Image  # noqa: E402
from Xlib import X  # noqa: E402
from Xlib import error as xerror  # noqa: E402

import pictures  # noqa: E402
import reversi  # noqa: E402
from e2e_case import GameTestCase  # noqa: E402
from game_walks import Walker  # noqa: E402
from xsession import scaled  # noqa: E402

GAME_DIR = os.environ.get("QUINDORA_WINDOWS_GAME_DIR", "")
ICON = os.environ.get("QUINDORA_ICON", "")
SHORTCUT = os.environ.get("QUINDORA_SHORTCUT", "")
WINE = os.environ.get("QUINDORA_WINE64", "/usr/lib/wine/wine64")
WINE_ENV = {
    # SDL for Windows draws through the GDI; Wine shows it on DISPLAY.
    "SDL_VIDEODRIVER": "windib",
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe=",
}

# Black's moves against level 3. White's answers, by the scores: (4, 2), the
# last in the scan of three centre cells of equal score; (2, 5) of 6 legal
# cells; (4, 5) of 7; the corner (0, 7) of 8.
LEVEL3_LINE = ((3, 2), (5, 1), (3, 5), (1, 6))
LEVEL3_REPLIES = ((4, 2), (2, 5), (4, 5), (0, 7))


def read_shortcut(path):
    """The target and the working folder of a shell link (.lnk), as Windows
    paths: the target is the local base path of its LinkInfo, the folder its
    WORKING_DIR string."""
    with open(path, "rb") as f:
        data = f.read()
    header_size, = struct.unpack_from("<I", data, 0)
    if header_size != 0x4C or len(data) < 0x4C:
        raise ValueError("%s is no shell link" % path)
    flags, = struct.unpack_from("<I", data, 0x14)
    at = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        id_list_size, = struct.unpack_from("<H", data, at)
        at += 2 + id_list_size
    target = None
    if flags & 0x02:  # HasLinkInfo
        info_size, = struct.unpack_from("<I", data, at)
        info_flags, = struct.unpack_from("<I", data, at + 8)
        base_offset, = struct.unpack_from("<I", data, at + 16)
        if info_flags & 0x01:  # VolumeIDAndLocalBasePath
            end = data.index(b"\0", at + base_offset)
            target = data[at + base_offset:end].decode("latin-1")
        at += info_size
    unicode = bool(flags & 0x80)
    strings = {}
    for bit, name in ((0x04, "name"), (0x08, "relative_path"), (0x10, "working_dir"),
                      (0x20, "arguments"), (0x40, "icon_location")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, at)
            size = count * (2 if unicode else 1)
            raw = data[at + 2:at + 2 + size]
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            at += 2 + size
    return target, strings.get("working_dir"), strings.get("arguments", "")


def unix_path(windows_path):
    """Where a path of the Wine prefix's drives is on this machine."""
    drive, rest = windows_path.split(":", 1)
    root = os.path.join(os.environ["WINEPREFIX"], "dosdevices", drive.lower() + ":")
    return os.path.realpath(os.path.join(root, *[p for p in rest.split("\\") if p]))


def window_icon(display, window, size):
    """The window's icon of that size from _NET_WM_ICON (width, height, then
    ARGB pixels, for each size offered) as RGBA tuples, or None."""
    prop = window.get_full_property(display.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
    values = list(prop.value) if prop else []
    i = 0
    while i + 2 <= len(values):
        width, height = values[i], values[i + 1]
        pixels = values[i + 2:i + 2 + width * height]
        if (width, height) == size and len(pixels) == width * height:
            return [((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255) for p in pixels]
        i += 2 + width * height
    return None


class WindowsGameTest(GameTestCase):

    def start_game(self, **options):
        return super().start_game(
            window_timeout=60, program=os.path.join(GAME_DIR, "quindora.exe"), cwd=GAME_DIR,
            prefix=(WINE,), env=WINE_ENV, **options)

    def expect_icon(self, game):
        """Wine gives the X window the icon of the window's class, which SDL
        takes from the program's resources by name: it must be the program's."""
        with Image.open(ICON) as icon:
            size = icon.size
            wanted = list(icon.convert("RGBA").getdata())
        deadline = time.monotonic() + scaled(30)
        shown = None
        while time.monotonic() < deadline:
            try:
                shown = window_icon(self.server.display, game.window, size)
            except xerror.XError:
                shown = None
            if shown == wanted:
                return
            time.sleep(0.1)
        if shown is None:
            self.fail("the window has no %dx%d icon" % size)
        wrong = sum(1 for a, b in zip(shown, wanted) if a != b)
        self.fail("the window's icon is not the program's: %d of %d pixels differ" % (wrong, len(wanted)))

    def play_level3_line(self, game):
        walker = Walker(self, game)
        walker.expect("the opening position")
        for move, reply in zip(LEVEL3_LINE, LEVEL3_REPLIES):
            walker.place(move)
            choices = walker.position.legal_moves(reversi.WHITE)
            self.assertGreaterEqual(len(choices), 3, "white has few choices after %s" % (move,))
            self.assertEqual(walker.computer_reply(), reply)

    def test_a_session(self):
        game = self.start_game()
        window = game.window.get_geometry()
        self.assertEqual((window.width, window.height), (320, 240))
        self.expect_icon(game)
        self.to_menu(game, mode=1)

        self.choose_mode(game, 1, 3)
        game.tap("space")
        self.play_level3_line(game)
        game.tap("Escape")
        self.wait_for(game, pictures.menu(3), "the menu after Escape, showing mode 3")

        self.choose_mode(game, 3, 0)
        game.tap("Return")
        walker = self.play_wipeout(game)
        self.finish_wipeout(game, walker)

        game.tap("Return")
        Walker(self, game).expect("a new two-player game")
        game.tap("Escape")
        self.wait_for(game, pictures.menu(0), "the menu after Escape, showing mode 0")
        self.close_and_check_exit(game)


class InstalledGameTest(GameTestCase):

    def test_from_the_shortcut(self):
        target, folder, arguments = read_shortcut(SHORTCUT)
        self.assertIsNotNone(target, "the shortcut names no target")
        self.assertEqual(os.path.basename(unix_path(target)), "quindora.exe")
        self.assertEqual(arguments, "")
        self.assertTrue(folder, "the shortcut names no working folder")
        self.assertEqual(unix_path(folder), os.path.dirname(unix_path(target)),
                         "the shortcut's working folder %s is not the program's" % folder)
        self.assertTrue(os.path.isfile(os.path.join(unix_path(folder), "arial.ttf")),
                        "no arial.ttf in the shortcut's working folder %s" % folder)
        # Wine gives the program the working folder that its own is mapped to.
        game = super().start_game(window_timeout=60, program=target, cwd=unix_path(folder),
                                  prefix=(WINE,), env=WINE_ENV)
        self.to_menu(game, mode=1)
        game.tap("Return")
        Walker(self, game).expect("the opening position")
        self.close_and_check_exit(game)


if __name__ == "__main__":
    unittest.main()
