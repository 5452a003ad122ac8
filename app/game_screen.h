// The game screen, drawn whole from the game record.
#pragma once

void draw_game_screen();
