// Finding and opening the game's one font.
#pragma once
#include <SDL_ttf.h>

// Opens the font at `size`, bold, from the first place that has it:
// "arial.ttf" in the working folder, beside the program, in the installed data
// folder; then the system's Liberation Sans or Arial (regular face: the game
// makes it bold). Null, with one line on standard error naming where it
// looked, when none has it.
TTF_Font* open_game_font(int size);
