// One game from its first move to its end.
#pragma once

// What check_pass and game_loop's iteration report.
enum { PASS_NONE = 0, PASS_TURN_PASSED = 1, PASS_GAME_OVER = 2 };

constexpr const char* BLACK_SKIPS_TEXT = "Black pawns' owner has to skip !";
constexpr const char* WHITE_SKIPS_TEXT = "White pawns' owner has to skip !";
constexpr const char* GAME_FINISHED_TEXT = "The game has finished !";

// The starting position, black to move, the cursor at (2, 2); game_mode is
// left as the menu set it.
void new_game();
// Plays the game until Escape, the window's close, or its end (after the
// result screen has returned).
void game_loop();
// One step of a human's turn: at most one cursor step or one placement.
void human_turn(int player);
// 1 when every cell is taken, after the result screen; else 0.
int check_board_full();
// PASS_NONE when the player to move can move; PASS_TURN_PASSED when that
// player had to skip; PASS_GAME_OVER when neither side can move, after the
// result screen.
int check_pass();
