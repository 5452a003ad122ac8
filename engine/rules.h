// The rules of Reversi over the shared game record.
#pragma once

#include "engine/game_state.h"

// The cell not chosen: never a legal move.
constexpr int NO_CELL_X = -1;
constexpr int NO_CELL_Y = -1;

// Called after every visible change of a move (the placed piece, then each
// flipped piece): the shell redraws, shows the frame and pauses. Null (the
// default) means no animation.
extern void (*move_step_hook)();

// The step (dx, dy) of each of the eight directions, in the order every walk
// visits them: up, then clockwise.
extern const int DIRECTIONS[8][2];

// WHITE for BLACK, BLACK for any other value.
int opponent(int player);
// 1 when player (BLACK or WHITE) may place a piece at (x, y), else 0. Cells
// off the board, NO_CELL among them, are never legal.
int is_legal_move(int x, int y, int player);
// The opponent pieces a piece of player at (x, y) would bracket. With apply 1
// they are flipped one at a time, nearest first, direction by direction, each
// moving one from the opponent's count to the mover's and followed by one
// animation step. The cell (x, y) itself is neither read nor written.
int count_flips(int x, int y, int player, int apply);
// 1 when at least one cell is legal for player, else 0.
int has_legal_move(int player);

// Plays a legal move as every player does: the piece and its count, one
// animation step, the flips with theirs, then the turn passes. An illegal
// move changes nothing and returns 0; a played one returns 1.
int play_move(int x, int y, int player);
