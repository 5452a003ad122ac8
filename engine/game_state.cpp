#include "engine/game_state.h"

GameState game = {{}, BLACK, 0, 0, 0, 0, 1};
