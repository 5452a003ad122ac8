/*
 * Holds the shared record and sets its board, counts and turn for a new game; until then the board
 * is empty.
 */
#include "engine/game_state.h"

GameState game = {{}, BLACK, 0, 0, 0, 0, 1};

void set_starting_position()
{
    for (auto& column : game.board)
        for (int& cell : column)
            cell = EMPTY;
    game.current_player = BLACK;
    game.board[4][3] = BLACK;
    game.board[4][4] = WHITE;
    game.board[3][4] = BLACK;
    game.board[3][3] = WHITE;
    game.white_count = 2;
    game.black_count = 2;
}
