/*
 * Converts between text pictures and the global game board, and swaps the computer player's random
 * source for a scripted one. Pictures are indexed row first and the board column first, so each
 * conversion swaps the indices.
 */
#include "tests/support/board_fixture.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "engine/computer.h"
#include "engine/rules.h"

namespace {

// Shared by all ScriptedRand objects, because scripted_draw is a plain function without an object;
// only one should live at a time.
std::vector<int> script;
size_t taken = 0;

int scripted_draw()
{
    size_t i = taken++;
    return i < script.size() ? script[i] : std::rand();
}

int cell_value(char c)
{
    switch (c) {
    case 'B': return BLACK;
    case 'W': return WHITE;
    case '.': return EMPTY;
    default:
        ADD_FAILURE() << "board pictures use '.', 'B' and 'W', not '" << c << "'";
        return EMPTY;
    }
}

}  // namespace

void set_board(const BoardPicture& rows)
{
    if (rows.size() != 8) {
        ADD_FAILURE() << "a board picture has 8 rows";
        return;
    }
    // Rows are checked as they are copied: a bad row leaves the earlier ones on the board and the
    // counts unchanged.
    for (int y = 0; y < 8; ++y) {
        if (rows[y].size() != 8) {
            ADD_FAILURE() << "row " << y << " of a board picture is not 8 cells wide";
            return;
        }
        for (int x = 0; x < 8; ++x)
            game.board[x][y] = cell_value(rows[y][x]);
    }
    game.black_count = cells_of(BLACK);
    game.white_count = cells_of(WHITE);
}

BoardPicture board_picture()
{
    BoardPicture rows(8, std::string(8, '?'));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            rows[y][x] = ".BW?"[game.board[x][y] >= 0 && game.board[x][y] <= 2 ? game.board[x][y] : 3];
    return rows;
}

int cells_of(int colour)
{
    int n = 0;
    for (auto& column : game.board)
        for (int cell : column)
            n += cell == colour;
    return n;
}

CellList legal_cells(int player)
{
    CellList cells;
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            if (is_legal_move(x, y, player))
                cells.emplace_back(x, y);
    return cells;
}

ScriptedRand::ScriptedRand(std::vector<int> values)
{
    script = std::move(values);
    taken = 0;
    computer_rand = scripted_draw;
}

ScriptedRand::~ScriptedRand()
{
    // Puts back std::rand itself, not whatever source was set before.
    computer_rand = std::rand;
}

size_t ScriptedRand::draws() const
{
    return taken;
}
