"""How much of a core the real game takes while it waits on each screen.

    /usr/bin/python3 bench/screen_cpu.py [--seconds S] [--core N] NAME=PROGRAM[@LIBDIR] ...

Each NAME=PROGRAM is the game to measure (its folder holds arial.ttf); @LIBDIR
runs it with LIBDIR first on LD_LIBRARY_PATH, e.g. the sdl12-compat of
scripts/sdl12-compat.sh:

    scripts/sdl12-compat.sh build/sdl12-compat
    /usr/bin/python3 bench/screen_cpu.py SDL-1.2=build/app/quindora \\
        sdl12-compat=build/app/quindora@build/sdl12-compat/usr/lib/x86_64-linux-gnu/sdl12-compat

Every game runs pinned to one core (taskset) in a window of an Xvfb of its
own, and is walked with real key events through the title, the mode menu, a
two-player game (a human's turn with nothing pressed), the nine-ply wipe-out
up to white's skip message (a message box) and the result screen. On each
screen it is left alone for S seconds (default 5) and its CPU time over that
wall time is read: the time on a CPU of all the process's threads (SDL's and
Mesa's included), from /proc/PID/task/*/schedstat.
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import game_walks  # noqa: E402
import reversi  # noqa: E402
import xsession  # noqa: E402

SCREENS = ("title", "menu", "human's turn", "message box", "result")


def cpu_ns(pid):
    """Time on a CPU so far of every thread of the process, in nanoseconds."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass  # a thread that just ended
    return total


def share_of_a_core(pid, seconds):
    start_cpu, start_wall = cpu_ns(pid), time.monotonic()
    time.sleep(seconds)
    used, wall = cpu_ns(pid) - start_cpu, time.monotonic() - start_wall
    return used / 1e9 / wall


def tap(game, key, settle):
    game.tap(key)
    time.sleep(settle)


def measure(program, libdir, core, seconds):
    server = xsession.XServer()
    env = {}
    if libdir:
        old = os.environ.get("LD_LIBRARY_PATH")
        env["LD_LIBRARY_PATH"] = os.path.abspath(libdir) + (":" + old if old else "")
    game = xsession.Game(server, program=os.path.abspath(program), env=env,
                         prefix=("taskset", "-c", str(core)))
    shares = {}
    try:
        game.find_window()
        time.sleep(1)
        shares["title"] = share_of_a_core(game.process.pid, seconds)
        tap(game, "Return", 1)
        shares["menu"] = share_of_a_core(game.process.pid, seconds)
        tap(game, "Up", 0.5)  # two players
        tap(game, "Return", 1)
        shares["human's turn"] = share_of_a_core(game.process.pid, seconds)
        cursor = (2, 2)
        for move in reversi.WIPEOUT_LINE:
            for key in game_walks.path(cursor, move):
                tap(game, key, 0.3)
            cursor = move
            tap(game, "space", 2)  # the piece and its flips, 200 ms each
        shares["message box"] = share_of_a_core(game.process.pid, seconds)
        tap(game, "Return", 1)  # the game-over message
        tap(game, "Return", 1)
        shares["result"] = share_of_a_core(game.process.pid, seconds)
        game.close_window()
        game.wait()
    finally:
        game.kill()
        server.close()
    return shares


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("games", nargs="+", metavar="NAME=PROGRAM[@LIBDIR]")
    args = parser.parse_args()
    results = []
    for game in args.games:
        name, _, rest = game.partition("=")
        program, _, libdir = rest.partition("@")
        results.append((name, measure(program, libdir, args.core, args.seconds)))
    print("%% of a core over %g s per screen" % args.seconds)
    print("| screen | " + " | ".join(name for name, _ in results) + " |")
    print("|---|" + "---:|" * len(results))
    for screen in SCREENS:
        print("| %s | " % screen + " | ".join("%.1f" % (100 * shares[screen]) for _, shares in results) + " |")


if __name__ == "__main__":
    main()
