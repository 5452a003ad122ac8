"""An independent model of the game's rules, used to know what the screen must
show after each move and what the computer at level 3 must answer.

Boards are lists of 8 columns of 8 cells, indexed board[x][y]: x the column
from the left, y the row from the top.
"""

EMPTY, BLACK, WHITE = 0, 1, 2

# Up first, then clockwise: the order in which flips are made.
DIRECTIONS = ((0, -1), (1, -1), (1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1))


def opponent(player):
    return BLACK if player == WHITE else WHITE


def on_board(x, y):
    return 0 <= x < 8 and 0 <= y < 8


class Position:
    def __init__(self, board, player, black=None, white=None):
        self.board = [list(column) for column in board]
        self.player = player
        self.black = black if black is not None else self.count(BLACK)
        self.white = white if white is not None else self.count(WHITE)

    @classmethod
    def start(cls):
        board = [[EMPTY] * 8 for _ in range(8)]
        board[4][3] = board[3][4] = BLACK
        board[3][3] = board[4][4] = WHITE
        return cls(board, BLACK)

    def copy(self):
        return Position(self.board, self.player, self.black, self.white)

    def count(self, colour):
        return sum(column.count(colour) for column in self.board)

    def full(self):
        return self.black + self.white == 64

    def flips(self, x, y, player):
        """The cells that a piece of player at (x, y) would turn, in the order
        the game turns them."""
        turned = []
        other = opponent(player)
        for dx, dy in DIRECTIONS:
            line = []
            cx, cy = x + dx, y + dy
            while on_board(cx, cy) and self.board[cx][cy] == other:
                line.append((cx, cy))
                cx, cy = cx + dx, cy + dy
            if line and on_board(cx, cy) and self.board[cx][cy] == player:
                turned.extend(line)
        return turned

    def is_legal(self, x, y, player):
        return on_board(x, y) and self.board[x][y] == EMPTY and bool(self.flips(x, y, player))

    def legal_moves(self, player):
        return [(x, y) for x in range(8) for y in range(8) if self.is_legal(x, y, player)]

    def play(self, x, y):
        """Plays (x, y) for the player to move and passes the turn; returns the
        new position. The move must be legal."""
        mover = self.player
        turned = self.flips(x, y, mover)
        if self.board[x][y] != EMPTY or not turned:
            raise ValueError("(%d, %d) is not a legal move for %d" % (x, y, mover))
        after = self.copy()
        after.board[x][y] = mover
        for cx, cy in turned:
            after.board[cx][cy] = mover
        gained = 1 + len(turned)
        if mover == BLACK:
            after.black += gained
            after.white -= len(turned)
        else:
            after.white += gained
            after.black -= len(turned)
        after.player = opponent(mover)
        return after

    def game_over(self):
        return self.full() or (not self.legal_moves(BLACK) and not self.legal_moves(WHITE))


# A shortest game: after these nine plies (no pass on the way) white has no
# piece left and neither side can move. Found by an exhaustive search.
WIPEOUT_LINE = ((2, 3), (2, 2), (2, 1), (1, 3), (0, 4), (5, 3), (6, 3), (2, 4), (3, 5))


def play_line(moves, position=None):
    """Plays the moves one after another (no passes) and returns every
    position, the first one included."""
    positions = [position or Position.start()]
    for x, y in moves:
        positions.append(positions[-1].play(x, y))
    return positions


# The computer at level 3: corners 32, other edge cells by the edge rules,
# the centre square 6; the last cell in the scan with the best score wins.
# Only a move that this scoring decides is predictable: when no scored cell
# is legal the game draws a random one.

CORNER_NEIGHBOURS = {(1, 0): (0, 0), (6, 0): (7, 0), (1, 7): (0, 7), (6, 7): (7, 7),
                     (0, 1): (0, 0), (0, 6): (0, 7), (7, 1): (7, 0), (7, 6): (7, 7)}


def _edge_neighbours(x, y):
    # The game's own idea of the cells on either side of an edge cell.
    if y in (0, 7):
        return (x - 1, x), (x + 1, x)
    return (y, y - 1), (y, y + 1)


def _edge_score(position, x, y, player):
    other = opponent(player)
    (bx, by), (ax, ay) = _edge_neighbours(x, y)
    before, after = position.board[bx][by], position.board[ax][ay]
    if before == other and after == other:
        return 28
    if before == other and after == EMPTY:
        return 4
    if before == EMPTY and after == other:
        return 4
    corner = CORNER_NEIGHBOURS.get((x, y))
    if corner and position.board[corner[0]][corner[1]] == EMPTY:
        return 3
    return 25


def level3_choice(position, player=WHITE):
    """The cell level 3 plays, or None when its choice is left to chance."""
    scores = {}
    best = 1
    for x in (0, 7):
        for y in (0, 7):
            if position.is_legal(x, y, player):
                scores[(x, y)] = 32
                best = 32
    for x in range(8):
        for y in range(8):
            if (x in (0, 7) or y in (0, 7)) and (x, y) not in scores and position.is_legal(x, y, player):
                if (x in (0, 7)) and (y in (0, 7)):
                    continue
                value = _edge_score(position, x, y, player)
                scores[(x, y)] = value
                best = max(best, value)
    for x in range(2, 6):
        for y in range(2, 6):
            if position.is_legal(x, y, player):
                scores[(x, y)] = 6
                best = max(best, 6)
    chosen = None
    for x in range(8):
        for y in range(8):
            if scores.get((x, y)) == best:
                chosen = (x, y)
    return chosen

