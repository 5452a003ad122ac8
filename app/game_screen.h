// The game screen, drawn whole from the game record.
#pragma once

// Draws one complete frame of the game into the back buffer of `screen`:
// background, board, pieces, cursor, score bar, both counts and the turn
// marker. Changes nothing in the game; the caller flips.
void draw_game_screen();

// Width in pixels of the white share of the 192-pixel score bar; 0 when
// there is nothing to share.
int white_share_width(int white_count, int black_count);
