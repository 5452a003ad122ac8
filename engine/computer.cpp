#include "engine/computer.h"

#include <cstdlib>

#include "engine/rules.h"

int (*computer_rand)() = std::rand;

int score_grid[8][8];
int best_score;

namespace {

constexpr int LEVEL1_SAMPLES = 150;
constexpr int LEVEL2_TRIES = 50;

constexpr int CORNER_SCORE = 32;
constexpr int CENTRE_SCORE = 6;

struct Cell {
    int x;
    int y;
};

bool is_zero_or_seven(int v)
{
    return v % 7 == 0;
}

// The cell's content, or -1 off the board.
int cell_at(int x, int y)
{
    if (x < 0 || x > 7 || y < 0 || y > 7)
        return -1;
    return game.board[x][y];
}

int random_coordinate()
{
    return computer_rand() % 8;
}

bool coin_is_odd()
{
    return computer_rand() % 2 != 0;
}

// The best of the samples by the number of pieces the move flips; ties keep
// the earlier sample.
void level1(Cell& chosen, int player)
{
    int best = 0;
    for (int i = 0; i < LEVEL1_SAMPLES; ++i) {
        int x = random_coordinate();
        int y = random_coordinate();
        if (!is_legal_move(x, y, player))
            continue;
        int flips = count_flips(x, y, player, 0);
        if (flips > best) {
            chosen = {x, y};
            best = flips;
        }
    }
}

// Tries at cells of the top and bottom rows; an odd first coin spends the
// try without drawing a cell.
void level2(Cell& chosen, int player)
{
    for (int i = 0; i < LEVEL2_TRIES; ++i) {
        if (coin_is_odd())
            continue;
        chosen.x = random_coordinate();
        chosen.y = coin_is_odd() ? 7 : 0;
        if (is_legal_move(chosen.x, chosen.y, player))
            return;
    }
}

// Whether the cell is one of the eight that touch a corner along their own
// edge, and that corner is empty.
bool next_to_empty_corner(int x, int y)
{
    int cx = -1;
    int cy = -1;
    if (is_zero_or_seven(y) && (x == 1 || x == 6)) {
        cx = x == 1 ? 0 : 7;
        cy = y;
    } else if (is_zero_or_seven(x) && (y == 1 || y == 6)) {
        cx = x;
        cy = y == 1 ? 0 : 7;
    }
    return cx >= 0 && cell_at(cx, cy) == EMPTY;
}

// The value of a legal edge cell that is not a corner: the first rule that
// matches, on the cells before and after it.
int edge_value(int x, int y, int player)
{
    int opp = opponent(player);
    int before = cell_at(edge_before_x(x, y), edge_before_y(x, y));
    int after = cell_at(edge_after_x(x, y), edge_after_y(x, y));
    if (before == opp && after == opp)
        return 28;
    if (before == opp && after == EMPTY)
        return 4;
    if (before == EMPTY && after == opp)
        return 4;
    if (next_to_empty_corner(x, y))
        return 3;
    return 25;
}

void score_corners(int player)
{
    for (int x = 0; x <= 7; x += 7)
        for (int y = 0; y <= 7; y += 7)
            if (is_legal_move(x, y, player)) {
                score_grid[x][y] = CORNER_SCORE;
                best_score = CORNER_SCORE;
            }
}

void score_edges(int player)
{
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            if (is_edge(x, y) && !is_corner(x, y) && is_legal_move(x, y, player))
                set_score(x, y, edge_value(x, y, player));
}

void score_centre(int player)
{
    for (int x = 2; x <= 5; ++x)
        for (int y = 2; y <= 5; ++y)
            if (is_legal_move(x, y, player)) {
                score_grid[x][y] = CENTRE_SCORE;
                if (best_score < CENTRE_SCORE)
                    best_score = CENTRE_SCORE;
            }
}

// The highest score wins; among equals the last in column-major order. The
// scan runs backwards and stops at the first match, which is that same cell:
// a forward scan that keeps overwriting its choice is a pattern that GCC 12's
// vectoriser compiles wrongly at -O3 (with the inner loop unrolled, even a
// single overwritten coordinate comes out wrong).
void level3(Cell& chosen, int player)
{
    best_score = 1;
    for (auto& column : score_grid)
        for (int& score : column)
            score = 0;
    score_corners(player);
    score_edges(player);
    score_centre(player);
    for (int x = 7; x >= 0; --x)
        for (int y = 7; y >= 0; --y)
            if (score_grid[x][y] == best_score) {
                chosen = {x, y};
                return;
            }
}

void run_level(Cell& chosen, int player)
{
    switch (game.game_mode) {
    case 1: level1(chosen, player); break;
    case 2: level2(chosen, player); break;
    case 3: level3(chosen, player); break;
    default: break;
    }
}

}  // namespace

int is_corner(int x, int y)
{
    return is_zero_or_seven(x) && is_zero_or_seven(y) ? 1 : 0;
}

int is_edge(int x, int y)
{
    return is_zero_or_seven(x) || is_zero_or_seven(y) ? 1 : 0;
}

int edge_before_x(int x, int y)
{
    if (is_zero_or_seven(y))
        return x - 1;
    return is_zero_or_seven(x) ? y : -1;
}

int edge_before_y(int x, int y)
{
    if (is_zero_or_seven(y))
        return x;
    return is_zero_or_seven(x) ? y - 1 : -1;
}

int edge_after_x(int x, int y)
{
    if (is_zero_or_seven(y))
        return x + 1;
    return is_zero_or_seven(x) ? y : -1;
}

int edge_after_y(int x, int y)
{
    if (is_zero_or_seven(y))
        return x;
    return is_zero_or_seven(x) ? y + 1 : -1;
}

void set_score(int x, int y, int value)
{
    if (x < 0 || x > 7 || y < 0 || y > 7)
        return;
    score_grid[x][y] = value;
    if (value > best_score)
        best_score = value;
}

int computer_move(int player)
{
    if (!has_legal_move(player))
        return 0;
    Cell chosen = {NO_CELL_X, NO_CELL_Y};
    run_level(chosen, player);
    while (!is_legal_move(chosen.x, chosen.y, player)) {
        chosen.x = random_coordinate();
        chosen.y = random_coordinate();
    }
    return play_move(chosen.x, chosen.y, player);
}
