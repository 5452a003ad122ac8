// Move-path counting from the starting position, a check of the rules.
#pragma once

#include <cstdint>

// The number of move paths of depth plies from the current position of
// `game` for game.current_player. A pass is one ply; a finished game (neither
// side can move) is one leaf. Uses the rules with no animation and leaves
// `game` as it found it.
uint64_t perft(int depth);
