/*
 * Decides and plays moves by walking the eight directions from a cell. bracket_distance finds how
 * far a closed run reaches, count_flips turns that into a number or into real flips, and the
 * legality checks and play_move build on it. Board, piece counts and turn live in the shared
 * record, which changes only when a move is played or flips are applied.
 */
#include "engine/rules.h"

void (*move_step_hook)() = nullptr;

const int DIRECTIONS[8][2] = {
    {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1},
};

namespace {

bool on_board(int x, int y)
{
    return x >= 0 && x < BOARD_SIZE && y >= 0 && y < BOARD_SIZE;
}

bool is_player(int player)
{
    return player == BLACK || player == WHITE;
}

// Returns a reference, so callers change the record itself; a value other than BLACK selects
// white's count.
int& count_of(int player)
{
    return player == BLACK ? game.black_count : game.white_count;
}

void animation_step()
{
    if (move_step_hook)
        move_step_hook();
}

// Sum of the cell values around (x, y), on the board only: 0 when every
// neighbour is empty.
int neighbour_sum(int x, int y)
{
    int sum = 0;
    for (int nx = x - 1; nx <= x + 1; ++nx)
        for (int ny = y - 1; ny <= y + 1; ++ny)
            if ((nx != x || ny != y) && on_board(nx, ny))
                sum += game.board[nx][ny];
    return sum;
}

// Distance to the first cell past the run of opponent pieces from (x, y)
// along (dx, dy), or 0 when no piece of player closes the run.
int bracket_distance(int x, int y, int dx, int dy, int player)
{
    int other = opponent(player);
    int j = 1;
    while (on_board(x + j * dx, y + j * dy) && game.board[x + j * dx][y + j * dy] == other)
        ++j;
    // With two opponent pieces and then one of player, j stops at 3 and cells 1 and 2 flip; j
    // still at 1 means that no run began.
    if (j == 1 || !on_board(x + j * dx, y + j * dy) || game.board[x + j * dx][y + j * dy] != player)
        return 0;
    return j;
}

void flip(int x, int y, int player)
{
    game.board[x][y] = player;
    count_of(player) += 1;
    count_of(opponent(player)) -= 1;
    animation_step();
}

}  // namespace

int opponent(int player)
{
    return player == BLACK ? WHITE : BLACK;
}

int is_legal_move(int x, int y, int player)
{
    if (!on_board(x, y) || !is_player(player))
        return 0;
    if (game.board[x][y] != EMPTY)
        return 0;
    // A cell with no piece around it can't bracket anything, so the eight walks are skipped.
    if (neighbour_sum(x, y) == 0)
        return 0;
    return count_flips(x, y, player, 0) > 0 ? 1 : 0;
}

int count_flips(int x, int y, int player, int apply)
{
    if (!on_board(x, y) || !is_player(player))
        return 0;
    int total = 0;
    for (const auto& d : DIRECTIONS) {
        int j = bracket_distance(x, y, d[0], d[1], player);
        // A distance of 0 skips the loop. Flips in one direction can't disturb the next, since the
        // directions share only the starting cell.
        for (int k = 1; k < j; ++k) {
            ++total;
            if (apply == 1)
                flip(x + k * d[0], y + k * d[1], player);
        }
    }
    return total;
}

int has_legal_move(int player)
{
    int legal = 0;
    for (int x = 0; x < BOARD_SIZE; ++x)
        for (int y = 0; y < BOARD_SIZE; ++y)
            legal += is_legal_move(x, y, player);
    return legal > 0 ? 1 : 0;
}

int play_move(int x, int y, int player)
{
    if (!is_legal_move(x, y, player))
        return 0;
    count_of(player) += 1;
    game.board[x][y] = player;
    animation_step();
    count_flips(x, y, player, 1);
    game.current_player = opponent(player);
    return 1;
}
