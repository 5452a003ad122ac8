"""The real program in a real window: a private Xvfb server, the game started
on it, its window found by caption, real key events (XTEST, as xdotool sends
them), screenshots, and the close a window manager would make.

Every wait here has a deadline; times are multiplied by E2E_TIME_SCALE (for
slow runs such as valgrind's).
"""

import ctypes
import os
import signal
import subprocess
import tempfile
import time

from PIL import Image
from Xlib import X, XK, display, error
from Xlib.ext import xtest
from Xlib.protocol import event

CAPTION = "Quindora for Windows - v0.9"
TIME_SCALE = float(os.environ.get("E2E_TIME_SCALE", "1"))


def scaled(seconds):
    return seconds * TIME_SCALE


def _die_with_parent():
    # The server and the game must not outlive a test that was killed.
    libc = ctypes.CDLL(None)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class XServer:
    """An Xvfb of its own: 640x480, 24 bits, no window manager. The display
    number is the first free one, as Xvfb reports it through -displayfd."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=_die_with_parent)
        os.close(write_end)
        number = self._read_display_number(read_end)
        self.name = ":" + number
        self.display = self._connect()

    def _read_display_number(self, fd):
        deadline = time.monotonic() + scaled(20)
        text = b""
        os.set_blocking(fd, False)
        try:
            while not text.endswith(b"\n"):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    self.process.kill()
                    raise RuntimeError("Xvfb did not start")
                try:
                    chunk = os.read(fd, 16)
                except BlockingIOError:
                    time.sleep(0.02)
                    continue
                if not chunk:
                    time.sleep(0.02)
                text += chunk
        finally:
            os.close(fd)
        return text.decode().strip()

    def _connect(self):
        deadline = time.monotonic() + scaled(10)
        while True:
            try:
                return display.Display(self.name)
            except Exception:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def close(self):
        try:
            self.display.close()
        except Exception:
            pass
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Game:
    """The built program, started in a folder (its own by default, where its
    font is) on a display, with standard error kept in a file."""

    def __init__(self, server, program=None, cwd=None, env=None, prefix=()):
        self.server = server
        program = program or os.environ["QUINDORA"]
        self.stderr_file = tempfile.TemporaryFile()
        environment = dict(os.environ)
        environment.pop("SDL_VIDEODRIVER", None)
        if server is not None:
            environment["DISPLAY"] = server.name
            environment["SDL_VIDEODRIVER"] = "x11"
        environment.update(env or {})
        # Windows of games started before this one are not its window.
        self.older_windows = set()
        if server is not None:
            self.older_windows = {w.id for w in windows_by_caption(server.display)}
        # A sanitized build reports the leak suppressions it used on standard
        # error; the game's own output is what the tests read there.
        lsan = environment.get("LSAN_OPTIONS", "")
        environment["LSAN_OPTIONS"] = (lsan + ":" if lsan else "") + "print_suppressions=0"
        self.process = subprocess.Popen(
            list(prefix) + [program], cwd=cwd or os.path.dirname(program), env=environment,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.stderr_file,
            preexec_fn=_die_with_parent)
        self.window = None

    # -- the window ---------------------------------------------------------

    def find_window(self, timeout=10):
        """Waits for the top-level window with the game's caption, gives it the
        keyboard focus and returns it."""
        d = self.server.display
        deadline = time.monotonic() + scaled(timeout)
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("the game ended (code %s) before showing its window; stderr: %r"
                                     % (self.process.returncode, self.stderr()))
            found = next((w for w in windows_by_caption(d) if w.id not in self.older_windows), None)
            if found is not None and found.get_attributes().map_state == X.IsViewable:
                self.window = found
                found.set_input_focus(X.RevertToParent, X.CurrentTime)
                d.sync()
                return found
            time.sleep(0.05)
        raise AssertionError("no window captioned %r within %ss" % (CAPTION, timeout))

    def screenshot(self):
        geometry = self.window.get_geometry()
        shot = self.window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        if shot.depth != 24:
            raise AssertionError("the window is %d bits deep, not 24" % shot.depth)
        return Image.frombytes("RGB", (geometry.width, geometry.height), shot.data, "raw", "BGRX")

    def close_window(self):
        """What a window manager does when the user closes the window: a
        WM_DELETE_WINDOW message, then a round trip so that it is delivered
        before anything else happens to the connection."""
        d = self.server.display
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        message = event.ClientMessage(window=self.window, client_type=protocols,
                                      data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(message, event_mask=X.NoEventMask)
        d.sync()

    # -- keys -----------------------------------------------------------------

    def _xdotool(self, *arguments):
        subprocess.run(["xdotool"] + list(arguments), check=True, timeout=scaled(20),
                       env=dict(os.environ, DISPLAY=self.server.name),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tap(self, key):
        """A strike of a key, made with the XTEST extension (which xdotool uses
        too): its press and release go to the server in one write, so the
        game takes them in two successive polls however busy the machine is.
        `xdotool key` makes server round trips between the two, and under load
        they can outlast the game's 100 ms cursor step and turn the strike
        into a hold that moves the cursor twice."""
        d = self.server.display
        code = d.keysym_to_keycode(XK.string_to_keysym(key))
        if not code:
            raise ValueError("no key %r on this keyboard" % key)
        xtest.fake_input(d, X.KeyPress, code)
        xtest.fake_input(d, X.KeyRelease, code)
        d.sync()

    def key_down(self, key):
        """Holds a key down (SDL repeats it after 500 ms, then every 30 ms)."""
        self._xdotool("keydown", key)

    def key_up(self, key):
        self._xdotool("keyup", key)

    # -- the end --------------------------------------------------------------

    def wait(self, timeout=20):
        try:
            return self.process.wait(timeout=scaled(timeout))
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the game did not end within %ss" % timeout)

    def stderr(self):
        if self.stderr_file.closed:
            return ""
        self.stderr_file.seek(0)
        return self.stderr_file.read().decode("utf-8", "replace")

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.stderr_file.close()


def windows_by_caption(d, caption=CAPTION):
    found = []
    pending = [d.screen().root]
    while pending:
        window = pending.pop()
        try:
            if window.get_wm_name() == caption:
                found.append(window)
            pending.extend(window.query_tree().children)
        except error.XError:
            continue  # gone meanwhile
    return found
