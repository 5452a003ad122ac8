// The computer player, three levels.
#pragma once

// Chooses and plays player's move at level game.game_mode (1..3), then the
// turn passes. Returns 1 when a move was played, 0 when player has no legal
// cell (nothing changes and no random number is drawn).
int computer_move(int player);

// Where the computer's random numbers come from: std::rand unless a test
// puts a scripted sequence in its place. Every draw is one call.
extern int (*computer_rand)();

// Level-3 helpers, on a cell (x, y) with x and y in 0..7. A coordinate is
// on an edge when it leaves no remainder divided by 7.
int is_corner(int x, int y);
int is_edge(int x, int y);
// The cells an edge cell that is not a corner is judged by: for rows 0 and 7
// (x - 1, x) before and (x + 1, x) after; for columns 0 and 7 (y, y - 1) and
// (y, y + 1). Both lie on the board. Other cells give -1.
int edge_before_x(int x, int y);
int edge_before_y(int x, int y);
int edge_after_x(int x, int y);
int edge_after_y(int x, int y);
// Cells off the board are ignored.
void set_score(int x, int y, int value);

extern int score_grid[8][8];
extern int best_score;
