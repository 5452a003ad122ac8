// The one game record shared by the rules, the computer player and the shell.
#pragma once

enum { EMPTY = 0, BLACK = 1, WHITE = 2 };

constexpr int BOARD_SIZE = 8;

// Cells indexed [x][y]: x the column from the left, y the row from the top.
typedef int Board[BOARD_SIZE][BOARD_SIZE];

struct GameState {
    Board board;
    int current_player;
    int black_count;
    int white_count;
    int cursor_x;
    int cursor_y;
    int game_mode;  // 0 human against human; 1..3 human (black) against the computer at that level
};

extern GameState game;

// The starting position: an empty board but for white on (3,3) and (4,4) and
// black on (4,3) and (3,4), counts 2 and 2, black to move. Leaves the cursor
// and game_mode alone.
void set_starting_position();
