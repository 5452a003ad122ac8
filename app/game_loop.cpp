#include "app/game_loop.h"

// Placeholders until the game lands.
void new_game() {}
void game_loop() {}
void human_turn(int) {}
int check_board_full() { return 0; }
int check_pass() { return 0; }
