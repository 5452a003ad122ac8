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

int opponent(int player);
int is_legal_move(int x, int y, int player);
int count_flips(int x, int y, int player, int apply);
int has_legal_move(int player);

// Plays a legal move as every player does: the piece and its count, one
// animation step, the flips with theirs, then the turn passes.
void play_move(int x, int y, int player);
