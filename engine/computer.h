// The computer player, three levels.
#pragma once

// Chooses and plays player's move at level game.game_mode (1..3).
void computer_move(int player);

// Level-3 helpers, on a cell (x, y) with x and y in 0..7.
int is_corner(int x, int y);
int is_edge(int x, int y);
int edge_before_x(int x, int y);
int edge_before_y(int x, int y);
int edge_after_x(int x, int y);
int edge_after_y(int x, int y);
void set_score(int x, int y, int value);

extern int score_grid[8][8];
extern int best_score;
