/*
 * Counts the positions reached after a given number of plies and compares them with known totals,
 * which exercises move generation, flipping and undoing together. It also checks that the search
 * leaves the global game and the step hook as they were.
 */
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/game_state.h"
#include "engine/perft.h"
#include "engine/rules.h"
#include "tests/support/board_fixture.h"

namespace {

int hook_calls = 0;
void count_hook_call() { ++hook_calls; }

TEST(Perft, PublishedCountsFromTheStart)
{
    // Indexed by depth. Depth 0 counts the position itself; black's 4 openings with 3 replies each
    // give 12.
    const uint64_t expected[] = {1, 4, 12, 56, 244, 1396, 8200};
    for (int depth = 0; depth <= 6; ++depth) {
        set_starting_position();
        EXPECT_EQ(perft(depth), expected[depth]) << "depth " << depth;
    }
}

TEST(Perft, LeavesTheGameAndTheHookAsItFoundThem)
{
    set_starting_position();
    game.cursor_x = 5;
    const GameState before = game;
    hook_calls = 0;
    move_step_hook = count_hook_call;
    perft(4);
    EXPECT_EQ(move_step_hook, count_hook_call);
    move_step_hook = nullptr;
    EXPECT_EQ(hook_calls, 0);
    EXPECT_EQ(std::memcmp(&game, &before, sizeof game), 0);
}

TEST(Perft, APassIsOnePlyAndAFinishedGameOneLeaf)
{
    // Black cannot move; white has three moves.
    const BoardPicture black_passes = {
        "BBB.....", "BWB.....", "BBB.....", "........",
        "........", "........", "........", "........",
    };
    // Black's pass uses up depth 1, so white's three moves appear at depth 2.
    set_board(black_passes);
    game.current_player = BLACK;
    ASSERT_TRUE(legal_cells(BLACK).empty());
    ASSERT_EQ(legal_cells(WHITE), (CellList{{1, 3}, {3, 1}, {3, 3}}));
    EXPECT_EQ(perft(1), 1u);
    EXPECT_EQ(perft(2), 3u);

    const BoardPicture finished = {
        "BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "BBBB.BBB",
        "BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "BBBBBBBB",
    };
    set_board(finished);
    for (int depth : {1, 2, 10})
        EXPECT_EQ(perft(depth), 1u) << "depth " << depth;
}

}  // namespace
