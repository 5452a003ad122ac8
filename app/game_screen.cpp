#include "app/game_screen.h"

// Placeholder until the game screen lands.
void draw_game_screen() {}
