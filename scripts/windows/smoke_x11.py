#!/usr/bin/python3
"""The X side of the Windows smoke test (scripts/windows/smoke.sh).

Finds the game's window by its caption, checks that it carries the program's
icon and shows the title picture pixel for pixel, presses Enter and checks the
mode menu, then asks the window to close with WM_DELETE_WINDOW, as a window
manager's close button would. Every wait has a deadline. Exit status 0 when
all checks pass.

Usage: smoke_x11.py PICTURES_DIR ICON ARTIFACTS_DIR [--timeout SECONDS]
PICTURES_DIR holds the archive's titlescreen.bmp, fond5.bmp and menu labels;
ICON is the .ico file the program carries.
"""
import argparse
import os
import sys
import time

from PIL import Image
from Xlib import X, XK, display, error
from Xlib.ext import xtest
from Xlib.protocol import event

CAPTION = "Quindora for Windows - v0.9"
SIZE = (320, 240)
TEXT_KEY = (224, 160, 64)
# The menu's entries from the top, by game mode; level 1 is selected at start.
MENU_ENTRIES = [("txt_humvshum", 60), ("txt_humvscom1", 90), ("txt_humvscom2", 120), ("txt_humvscom3", 150)]
MENU_X = 64
SELECTED_AT_START = 1


class SmokeFailure(Exception):
    pass


def poll(seconds, step=0.2):
    """Yields until the deadline has passed."""
    deadline = time.monotonic() + seconds
    while True:
        yield
        if time.monotonic() >= deadline:
            return
        time.sleep(step)


def window_name(window):
    try:
        name = window.get_wm_name()
    except error.XError:
        return None
    return name.decode("latin-1") if isinstance(name, bytes) else name


def find_window(d, caption, seconds):
    for _ in poll(seconds):
        try:
            children = d.screen().root.query_tree().children
        except error.XError:
            continue
        for window in children:
            if window_name(window) == caption:
                return window
    raise SmokeFailure(f'no window captioned "{caption}" within {seconds} s')


def grab(window):
    geometry = window.get_geometry()
    raw = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
    if geometry.depth not in (24, 32):
        raise SmokeFailure(f"the window has depth {geometry.depth}; the X server needs a 24-bit screen")
    return Image.frombytes("RGB", (geometry.width, geometry.height), raw.data, "raw", "BGRX")


def load_rgb(pictures, name):
    path = os.path.join(pictures, name + ".bmp")
    try:
        return Image.open(path).convert("RGB")
    except OSError as e:
        raise SmokeFailure(f"cannot read the reference picture {path}: {e}")


def expected_title(pictures):
    return load_rgb(pictures, "titlescreen")


def expected_menu(pictures):
    """The menu as the game draws it: the background, then each label keyed
    with the text colour key, the selected one highlighted."""
    screen = load_rgb(pictures, "fond5").copy()
    for mode, (label, y) in enumerate(MENU_ENTRIES):
        image = load_rgb(pictures, label + ("b" if mode == SELECTED_AT_START else ""))
        mask = Image.new("L", image.size, 0)
        mask.putdata([0 if p == TEXT_KEY else 255 for p in image.getdata()])
        screen.paste(image, (MENU_X, y), mask)
    return screen


def window_icon(d, window, size):
    """The window's icon of that size from _NET_WM_ICON (width, height, then
    ARGB pixels, for each size Wine offers), or None."""
    prop = window.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
    values = list(prop.value) if prop else []
    i = 0
    while i + 2 <= len(values):
        width, height = values[i], values[i + 1]
        pixels = values[i + 2:i + 2 + width * height]
        if (width, height) == size and len(pixels) == width * height:
            return [((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255) for p in pixels]
        i += 2 + width * height
    return None


def wait_for_icon(d, window, icon_path, seconds):
    """Wine gives the X window the icon of the window's class, which SDL takes
    from the program's resources by name: it must be the program's icon."""
    try:
        expected = Image.open(icon_path)
        expected.load()
    except OSError as e:
        raise SmokeFailure(f"cannot read the icon {icon_path}: {e}")
    wanted = list(expected.convert("RGBA").getdata())
    shown = None
    for _ in poll(seconds):
        try:
            shown = window_icon(d, window, expected.size)
        except error.XError:
            continue
        if shown == wanted:
            return
    if shown is None:
        raise SmokeFailure(f"the window has no {expected.size[0]}×{expected.size[1]} icon within {seconds} s")
    wrong = sum(1 for a, b in zip(shown, wanted) if a != b)
    raise SmokeFailure(f"the window's icon is not the program's: {wrong} of {len(wanted)} pixels differ")


def differences(actual, expected):
    if actual.size != expected.size:
        return f"the window is {actual.size[0]}×{actual.size[1]}, expected {expected.size[0]}×{expected.size[1]}"
    a, e = actual.getdata(), expected.getdata()
    wrong = [i for i in range(len(a)) if a[i] != e[i]]
    if not wrong:
        return None
    x, y = wrong[0] % actual.size[0], wrong[0] // actual.size[0]
    return f"{len(wrong)} pixels differ; the first at ({x}, {y}): {a[wrong[0]]} instead of {e[wrong[0]]}"


def wait_for_picture(window, expected, what, seconds, artifacts):
    """Waits until the window shows exactly `expected`."""
    problem = "nothing was captured"
    actual = None
    for _ in poll(seconds):
        try:
            actual = grab(window)
        except error.XError as e:
            problem = f"the window could not be read: {e}"
            continue
        problem = differences(actual, expected)
        if problem is None:
            return
    expected.save(os.path.join(artifacts, what + "-expected.png"))
    if actual is not None:
        actual.save(os.path.join(artifacts, what + "-actual.png"))
    raise SmokeFailure(f"the {what} was not shown within {seconds} s: {problem}")


def press_key(d, window, keysym_name):
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    keycode = d.keysym_to_keycode(XK.string_to_keysym(keysym_name))
    xtest.fake_input(d, X.KeyPress, keycode)
    d.sync()
    time.sleep(0.05)
    xtest.fake_input(d, X.KeyRelease, keycode)
    d.sync()


def close_window(d, window):
    """WM_DELETE_WINDOW, then a round trip so that the server has the message
    before we disconnect."""
    protocols = d.intern_atom("WM_PROTOCOLS")
    delete = d.intern_atom("WM_DELETE_WINDOW")
    message = event.ClientMessage(window=window, client_type=protocols,
                                  data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    d.sync()


def connect(seconds):
    last = None
    for _ in poll(seconds):
        try:
            return display.Display()
        except Exception as e:  # the server may still be starting
            last = e
    raise SmokeFailure(f"cannot connect to the X server {os.environ.get('DISPLAY')}: {last}")


def run(pictures, icon, artifacts, timeout):
    title, menu = expected_title(pictures), expected_menu(pictures)
    d = connect(timeout)
    if not d.has_extension("XTEST"):
        raise SmokeFailure("the X server has no XTEST extension")
    try:
        window = find_window(d, CAPTION, timeout)
        print(f'smoke: found the window "{CAPTION}"')
        wait_for_icon(d, window, icon, timeout)
        print("smoke: the window shows the program's icon")
        wait_for_picture(window, title, "title screen", timeout, artifacts)
        print("smoke: the title picture is shown pixel for pixel")
        press_key(d, window, "Return")
        wait_for_picture(window, menu, "mode menu", timeout, artifacts)
        print("smoke: Enter leads to the mode menu, level 1 selected")
        close_window(d, window)
        print("smoke: asked the window to close")
    finally:
        d.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("pictures")
    parser.add_argument("icon")
    parser.add_argument("artifacts")
    parser.add_argument("--timeout", type=float, default=60, help="seconds for each wait")
    args = parser.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    try:
        run(args.pictures, args.icon, args.artifacts, args.timeout)
    except SmokeFailure as e:
        print(f"smoke: FAILED: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
