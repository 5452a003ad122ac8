/*
 * Counts move paths depth first, playing each move on the shared record itself and restoring it
 * from a saved copy after each branch.
 */
#include "engine/perft.h"

#include "engine/rules.h"

namespace {

uint64_t count_paths(int depth)
{
    if (depth <= 0)
        return 1;
    int player = game.current_player;
    const GameState saved = game;
    uint64_t paths = 0;
    for (int x = 0; x < BOARD_SIZE; ++x)
        for (int y = 0; y < BOARD_SIZE; ++y)
            if (play_move(x, y, player)) {
                paths += count_paths(depth - 1);
                game = saved;
            }
    // A call returns at least 1, so a zero sum means that player had no legal move.
    if (paths > 0)
        return paths;
    if (!has_legal_move(opponent(player)))
        return 1;
    game.current_player = opponent(player);
    paths = count_paths(depth - 1);
    game = saved;
    return paths;
}

}  // namespace

uint64_t perft(int depth)
{
    void (*hook)() = move_step_hook;
    move_step_hook = nullptr;
    uint64_t paths = count_paths(depth);
    move_step_hook = hook;
    return paths;
}
