// One game from its first move to its end.
#pragma once

void new_game();
void game_loop();
void human_turn(int player);
int check_board_full();
int check_pass();
