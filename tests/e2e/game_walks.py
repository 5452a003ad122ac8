"""Moving through a game with real keys, checking every settled frame on the
way: cursor steps, placements with their flips, and the computer's replies."""

import pictures
import reversi

STEPS = {"Up": (0, -1), "Down": (0, 1), "Left": (-1, 0), "Right": (1, 0)}


def path(start, target):
    """The key strikes that take the cursor from start to target."""
    (x, y), (tx, ty) = start, target
    keys = ["Up"] * max(0, y - ty) + ["Down"] * max(0, ty - y)
    keys += ["Left"] * max(0, x - tx) + ["Right"] * max(0, tx - x)
    return keys


class Walker:
    """A game being played on the screen, with the model of what it shows."""

    def __init__(self, case, game, position=None, cursor=(2, 2), fonts=True):
        self.case = case
        self.game = game
        self.position = position or reversi.Position.start()
        self.cursor = cursor
        self.fonts = fonts

    def frame(self, position=None):
        return pictures.game(position or self.position, self.cursor, self.fonts)

    def expect(self, what, timeout=15):
        return self.case.wait_for(self.game, self.frame(), what, timeout)

    def move_cursor(self, target):
        for key in path(self.cursor, target):
            self.game.tap(key)
            dx, dy = STEPS[key]
            self.cursor = (self.cursor[0] + dx, self.cursor[1] + dy)
            self.expect("the cursor on %s" % (self.cursor,))

    def place(self, target, settles=True):
        """Moves the cursor to target and plays it with Space; waits for the
        position after the move, the opponent to move (unless the next screen
        comes at once, as a message does after a game's last move)."""
        self.move_cursor(target)
        self.game.tap("space")
        self.position = self.position.play(*target)
        if settles:
            self.expect("the position after %s" % (target,))

    def computer_reply(self):
        """Waits for the computer's answer (level 3, where its choice is
        predictable) and returns the cell it played."""
        reply = reversi.level3_choice(self.position)
        if reply is None:
            raise AssertionError("level 3 would play at random here")
        self.position = self.position.play(*reply)
        self.expect("white's reply %s" % (reply,), timeout=20)
        return reply
