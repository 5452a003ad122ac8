/*
 * Drives the computer player through whole moves on small drawn boards and pins which cell it
 * picks at each level. Pictures are indexed [y][x], while game.board and score_grid are indexed
 * [x][y]. Levels 1 and 2 pick among drawn cells, level 3 compares scores, and random cells are the
 * fallback. Scripted draws make the choice repeatable, and play() checks the number of draws as
 * well as the cell, so a changed draw order or try count shows. The game, the scores and the step
 * hook are globals, so the fixture resets the position and the hook around each of its tests.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/computer.h"
#include "engine/game_state.h"
#include "engine/rules.h"
#include "tests/support/board_fixture.h"

namespace {

// White to move: (3,0) and (3,4) flip two pieces, (2,2) flips one.
const BoardPicture SAMPLES = {
    "WBB.....",
    "........",
    "WB......",
    "........",
    "WBB.....",
    "........",
    "........",
    "........",
};

// White to move: (3,0) and (3,7), both edge cells scoring 25.
const BoardPicture TOP_AND_BOTTOM = {
    "........",
    "...B....",
    "...W....",
    "........",
    "........",
    "...W....",
    "...B....",
    "........",
};

// The start position after black has played (3,2). White may answer at (2,2), (2,4) or (4,2), each
// flipping one piece.
const BoardPicture AFTER_THREE_TWO = {
    "........", "........", "...B....", "...BB...",
    "...BW...", "........", "........", "........",
};

// Draws for one sampled or fallback cell, x first. Values past 7 show that
// only the remainder of a division by 8 counts.
std::vector<int> cell_draws(int x, int y)
{
    // For (3,4) this gives 9875 and 620, whose remainders by 8 are 3 and 4 again.
    return {x + 8 * 1234, y + 8 * 77};
}

// Keeps the parts in order, which matters because a script stands for consecutive draws.
std::vector<int> join(std::initializer_list<std::vector<int>> parts)
{
    std::vector<int> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A count of zero or less gives an empty list.
std::vector<int> repeat(const std::vector<int>& part, int times)
{
    std::vector<int> all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The board and both counters at one call of the step hook, copied because the move goes on
// changing the game afterwards.
struct Step {
    BoardPicture board;
    int black;
    int white;
};
// At namespace level because record_step, a plain function without arguments, has no other place
// to put what it sees.
std::vector<Step> steps;
void record_step()
{
    steps.push_back({board_picture(), game.black_count, game.white_count});
}

// The hook is cleared before and after each test. TearDown also runs when a failed ASSERT leaves
// the test body early, so record_step can't stay installed for a later test.
class Computer : public ::testing::Test {
protected:
    void SetUp() override
    {
        steps.clear();
        move_step_hook = nullptr;
        set_starting_position();
    }
    void TearDown() override { move_step_hook = nullptr; }

    // Plays white's move at level from board with the given draws, and
    // returns the cell played: the one white cell that was empty before.
    std::pair<int, int> play(int level, const BoardPicture& board, const std::vector<int>& draws,
                             size_t expected_draws)
    {
        set_board(board);
        game.game_mode = level;
        game.current_player = WHITE;
        // Has to exist before computer_move draws anything, and lasts until play returns.
        ScriptedRand script(draws);
        EXPECT_EQ(computer_move(WHITE), 1);
        // Catches draws that don't affect the cell, such as sampling that stops early or a
        // fallback that runs without need.
        EXPECT_EQ(script.draws(), expected_draws);
        EXPECT_EQ(game.current_player, BLACK);
        EXPECT_EQ(game.black_count, cells_of(BLACK));
        EXPECT_EQ(game.white_count, cells_of(WHITE));
        // Stays (-1,-1) when no empty cell was filled, which matches no expected cell. Flipped
        // pieces are passed over because their cells were not '.' before the move.
        std::pair<int, int> played(-1, -1);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (board[y][x] == '.' && game.board[x][y] != EMPTY)
                    played = {x, y};
        return played;
    }
};

using Cell = std::pair<int, int>;

// The tests below depend on these cells and flip counts, so a mistake in a picture fails here
// first. The lists are ordered by x, then y.
TEST_F(Computer, FixturesHaveTheLegalCellsTheTestsAssume)
{
    set_board(SAMPLES);
    EXPECT_EQ(legal_cells(WHITE), (CellList{{2, 2}, {3, 0}, {3, 4}}));
    EXPECT_EQ(count_flips(2, 2, WHITE, 0), 1);
    EXPECT_EQ(count_flips(3, 0, WHITE, 0), 2);
    EXPECT_EQ(count_flips(3, 4, WHITE, 0), 2);
    set_board(TOP_AND_BOTTOM);
    EXPECT_EQ(legal_cells(WHITE), (CellList{{3, 0}, {3, 7}}));
}

// Level 1 draws 150 cells and keeps the legal one with most flips. A later sample has to flip
// strictly more to replace an earlier one: after (3,4) with two flips, (3,0) with two changes
// nothing.
TEST_F(Computer, LevelOnePlaysTheSampleWithMostFlipsFirstDrawnOnTies)
{
    struct Case {
        const char* what;
        std::vector<Cell> samples;  // then illegal (7,7) up to 150
        Cell expected;
    };
    const Case cases[] = {
        {"more flips later wins", {{2, 2}, {7, 7}, {3, 0}}, {3, 0}},
        {"equal flips keep the earlier", {{2, 2}, {3, 4}, {3, 0}}, {3, 4}},
        {"the same cell twice", {{3, 0}, {2, 2}, {3, 0}, {3, 4}}, {3, 0}},
        {"a single legal sample", {{0, 0}, {1, 1}, {2, 2}}, {2, 2}},
    };
    for (const Case& c : cases) {
        std::vector<int> draws;
        for (auto [x, y] : c.samples)
            draws = join({draws, cell_draws(x, y)});
        // Three samples get 147 copies of the illegal (7,7), so the script always holds 150 pairs,
        // or 300 draws. Exactly 300 used means that no sample was skipped and the fallback didn't
        // run.
        draws = join({draws, repeat(cell_draws(7, 7), 150 - static_cast<int>(c.samples.size()))});
        EXPECT_EQ(play(1, SAMPLES, draws, 300), c.expected) << c.what;
    }
}

TEST_F(Computer, LevelOneWithNoLegalSampleFallsBackToRandomCells)
{
    // The fallback draws x first: (0,3) is illegal, (3,0) is legal.
    std::vector<int> draws = join({repeat(cell_draws(2, 3), 150), cell_draws(0, 3), cell_draws(3, 0)});
    // 150 pairs and two fallback pairs make 304 draws. Drawing y first would turn (0,3) into the
    // legal (3,0) and stop at 302, so the count tells the orders apart where the cell alone would
    // not.
    EXPECT_EQ(play(1, SAMPLES, draws, 304), Cell(3, 0));
}

// A try starts with a coin. If it is odd the try ends after that one draw; if even, x and a second
// coin follow, and the second coin selects row 0 when even and row 7 when odd. In {1, 7, 0, 3, 0}
// both 1 and 7 are odd coins, so two tries are spent before (3,0) is played with the fifth draw.
TEST_F(Computer, LevelTwoTriesTopAndBottomRows)
{
    struct Case {
        const char* what;
        const BoardPicture& board;
        std::vector<int> draws;
        // Draws the move has to use up, counting those of failed tries.
        size_t used;
        Cell expected;
    };
    const Case cases[] = {
        {"even coin, x, even coin: row 0", TOP_AND_BOTTOM, {0, 3, 0}, 3, {3, 0}},
        {"even coin, x, odd coin: row 7", TOP_AND_BOTTOM, {2, 11, 1}, 3, {3, 7}},
        {"large values count by parity", TOP_AND_BOTTOM, {1000000, 19, 1000001}, 3, {3, 7}},
        {"an odd first coin spends a try", TOP_AND_BOTTOM, {1, 7, 0, 3, 0}, 5, {3, 0}},
        {"illegal cells are tried again", TOP_AND_BOTTOM, {0, 2, 0, 0, 3, 1}, 6, {3, 7}},
        {"row cells beat more flips elsewhere", SAMPLES, {0, 3, 0}, 3, {3, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(play(2, c.board, c.draws, c.used), c.expected) << c.what;
}

TEST_F(Computer, LevelTwoAfterFiftyFailedTriesFallsBack)
{
    // 50 tries: the first draws the illegal (4,0), the rest have odd coins;
    // then the fallback, x first.
    std::vector<int> draws = join({{0, 4, 0}, repeat({1}, 49), cell_draws(4, 3), cell_draws(3, 4)});
    // Three draws for the full try, one for each of the 49 odd coins and four for the fallback, 56
    // in all. With y drawn first, (4,3) would already be the legal (3,4) and the total would be
    // 54.
    EXPECT_EQ(play(2, SAMPLES, draws, 3 + 49 + 4), Cell(3, 4));
}

// The three legal cells all score 6, as centre cells. The scan goes by x and then y and a later
// equal score wins, so (4,2) beats (2,2) and (2,4). Level 3 takes no draws here.
TEST_F(Computer, LevelThreeCentreTieAfterTheOpeningGoesToTheLastInTheScan)
{
    EXPECT_EQ(play(3, AFTER_THREE_TWO, {}, 0), Cell(4, 2));
    EXPECT_EQ(best_score, 6);
    EXPECT_EQ(score_grid[2][2], 6);
    EXPECT_EQ(score_grid[2][4], 6);
    EXPECT_EQ(score_grid[4][2], 6);
}

// Each board offers cells of different worth, or several of equal worth. The order shown is
// corner, edge at 28 or 25, centre at 6, then edge at 4 or 3; equal scores go to the last cell of
// the scan.
TEST_F(Computer, LevelThreeChoices)
{
    struct Case {
        const char* what;
        BoardPicture board;
        Cell expected;
    };
    const Case cases[] = {
        {"all four corners: the last one",
         {"........", ".B....B.", "..W..W..", "........", "........", "..W..W..", ".B....B.", "........"},
         {7, 7}},
        {"a corner beats a 28 edge cell and the centre",
         {"........", ".B.B....", "..WW....", "..BBB...", "...W....", "........", "........", "........"},
         {0, 0}},
        {"edge ties: largest x", TOP_AND_BOTTOM, {3, 7}},
        {"edge ties: largest x on the columns",
         {"........", "........", "........", ".BW..WB.", "........", "........", "........", "........"},
         {7, 3}},
        {"centre 6 beats an edge cell at 3",
         {"........", ".B......", ".W......", "...B....", "...W....", "........", "........", "........"},
         {3, 2}},
        {"an edge cell at 25 beats the centre",
         {"W.......", ".B......", ".W......", "...B....", "...W....", "........", "........", "........"},
         {1, 0}},
        {"the centre square reaches (5,5)",
         {"........", "........", "........", "...W....", "....B...", "........", "........", "........"},
         {5, 5}},
        {"rule 2 at 4 loses to the centre",
         {"........", "BB......", ".W......", "...B....", "...W....", "........", "........", "........"},
         {3, 2}},
    };
    // The script is empty and no draws are expected, so the cell has to come from the scores and
    // not from the fallback.
    for (const Case& c : cases)
        EXPECT_EQ(play(3, c.board, {}, 0), c.expected) << c.what;
}

// Both neighbours black gives 28, and one black with the other empty gives 4. Failing those, an
// empty corner beside the cell gives 3 and anything else 25. The neighbour rules come first: (1,0)
// beside the empty corner (0,0) still gets 28 when (0,1) and (2,1) are black. These neighbours are
// the cells edge_before and edge_after return, which mostly lie away from the edge itself.
TEST_F(Computer, LevelThreeEdgeRules)
{
    // Each board makes the target cell legal for white; the score it gets
    // in score_grid is the rule's value.
    struct Case {
        const char* what;
        BoardPicture board;
        Cell cell;
        int score;
    };
    const Case cases[] = {
        {"(3,0) with black on its odd neighbours (2,3) and (4,3): rule 1",
         {"........", "...B....", "...W....", "..B.B...", "........", "........", "........", "........"},
         {3, 0}, 28},
        {"rule 1 whatever (2,0) and (4,0) hold",
         {"..W.B...", "...B....", "...W....", "..B.B...", "........", "........", "........", "........"},
         {3, 0}, 28},
        {"(3,0) with empty (2,3) and black (2,0), (4,0): rule 5",
         {"..B.B...", "...B....", "...W....", "........", "........", "........", "........", "........"},
         {3, 0}, 25},
        {"(1,0), before (0,1) and after (2,1) black: rule 1",
         {"........", "BBB.....", ".W......", "........", "........", "........", "........", "........"},
         {1, 0}, 28},
        {"(1,0), before black, after empty: rule 2",
         {"........", "BB......", ".W......", "........", "........", "........", "........", "........"},
         {1, 0}, 4},
        {"(1,0), before empty, after black: rule 3",
         {"........", ".BB.....", ".W......", "........", "........", "........", "........", "........"},
         {1, 0}, 4},
        {"(1,0), before and after white: empty corner, rule 4",
         {"........", "WBW.....", ".W......", "........", "........", "........", "........", "........"},
         {1, 0}, 3},
        {"(1,0) next to an empty corner: rule 4",
         {"........", ".B......", ".W......", "........", "........", "........", "........", "........"},
         {1, 0}, 3},
        {"(1,0) next to a white corner: rule 5",
         {"W.......", ".B......", ".W......", "........", "........", "........", "........", "........"},
         {1, 0}, 25},
        {"(1,0) next to a black corner: rule 5",
         {"B.......", ".B......", ".W......", "........", "........", "........", "........", "........"},
         {1, 0}, 25},
        {"(6,7) next to the empty corner (7,7): rule 4",
         {"........", "........", "........", "........", "........", "......W.", "......B.", "........"},
         {6, 7}, 3},
        {"(7,6) next to the empty corner (7,7): rule 4",
         {"........", "........", "........", "........", "........", "........", ".....WB.", "........"},
         {7, 6}, 3},
        {"(0,3) on the left column, (3,2) and (3,4) black: rule 1",
         {"........", "........", "...B....", ".BW.....", "...B....", "........", "........", "........"},
         {0, 3}, 28},
        {"(7,4) on the right column, (4,3) black, (4,5) empty: rule 2",
         {"........", "........", "........", "....B...", ".....WB.", "........", "........", "........"},
         {7, 4}, 4},
    };
    for (const Case& c : cases) {
        set_board(c.board);
        // Stops the test at a target that isn't legal, before a score is read that would say
        // nothing about the rule.
        ASSERT_EQ(is_legal_move(c.cell.first, c.cell.second, WHITE), 1) << c.what;
        // The returned cell is ignored because another cell may outscore the target; what counts
        // is the score left in score_grid.
        play(3, c.board, {}, 0);
        EXPECT_EQ(score_grid[c.cell.first][c.cell.second], c.score) << c.what;
        EXPECT_GE(best_score, c.score) << c.what;
    }
}

TEST_F(Computer, LevelThreeWithOnlyRingCellsLegalFallsBack)
{
    // Only (1,2) is legal: neither an edge nor the centre square. The pair
    // (2,1) is illegal, so drawing y before x would show.
    const BoardPicture ring = {
        "........", "........", "........", "..B.....",
        "...W....", "........", "........", "........",
    };
    set_board(ring);
    ASSERT_EQ(legal_cells(WHITE), (CellList{{1, 2}}));
    EXPECT_EQ(play(3, ring, join({cell_draws(2, 1), cell_draws(1, 2)}), 4), Cell(1, 2));
    // No cell was scored: best_score is left at 1 and the legal cell at 0, which is what sends
    // level 3 to the fallback.
    EXPECT_EQ(best_score, 1);
    EXPECT_EQ(score_grid[1][2], 0);
}

TEST_F(Computer, UnknownLevelFallsBackToRandomCells)
{
    // (2,3) is illegal and (2,4) legal, so two pairs are used. Drawn y first, the second pair
    // would give (4,2), which is legal too but the wrong cell.
    EXPECT_EQ(play(0, AFTER_THREE_TWO, join({cell_draws(2, 3), cell_draws(2, 4)}), 4), Cell(2, 4));
}

// Level 3 picks (4,2) here and flips (4,3), so the hook is called twice, once for the placement
// and once for the flip. White goes from 1 to 2 and then 3, while black stays at 4 until the flip
// makes it 3.
TEST_F(Computer, PlaysLikeAHumanPlacement)
{
    set_board(AFTER_THREE_TWO);
    game.game_mode = 3;
    move_step_hook = record_step;
    ASSERT_EQ(computer_move(WHITE), 1);
    ASSERT_EQ(steps.size(), 2u);
    // The placed piece shows with its count before anything flips.
    EXPECT_EQ(steps[0].board[2][4], 'W');
    EXPECT_EQ(steps[0].board[3][4], 'B');
    EXPECT_EQ(steps[0].white, 2);
    EXPECT_EQ(steps[0].black, 4);
    EXPECT_EQ(steps[1].board[3][4], 'W');
    EXPECT_EQ(steps[1].white, 3);
    EXPECT_EQ(steps[1].black, 3);
    EXPECT_EQ(game.current_player, BLACK);
}

// White has no cell on this board. The check for that has to come before any sampling, since level
// 1 alone would otherwise use 300 draws. The turn stays with white: passing is left to the caller.
TEST_F(Computer, NoLegalCellPlaysNothingAndDrawsNothing)
{
    const BoardPicture stuck = {
        "BW......", "........", "........", "........",
        "........", "........", "........", "........",
    };
    for (int level : {1, 2, 3}) {
        set_board(stuck);
        game.game_mode = level;
        game.current_player = WHITE;
        ScriptedRand script({});
        EXPECT_EQ(computer_move(WHITE), 0) << "level " << level;
        EXPECT_EQ(script.draws(), 0u) << "level " << level;
        EXPECT_EQ(board_picture(), stuck) << "level " << level;
        EXPECT_EQ(game.current_player, WHITE) << "level " << level;
    }
}

// On the top and bottom rows the neighbours are (x-1, x) and (x+1, x), so (3,0) gives (2,3) and
// (4,3). On the side columns they are (y, y-1) and (y, y+1). Corners follow the row form, and the
// results aren't clipped: (7,7) gives (8,7), off the board. Cells off the edge give -1 throughout.
TEST(ComputerHelpers, EdgeGeometry)
{
    struct Case {
        int x, y;
        int corner, edge, bx, by, ax, ay;
    };
    const Case cases[] = {
        {0, 0, 1, 1, -1, 0, 1, 0},
        {7, 7, 1, 1, 6, 7, 8, 7},
        {3, 0, 0, 1, 2, 3, 4, 3},
        {5, 7, 0, 1, 4, 5, 6, 5},
        {0, 4, 0, 1, 4, 3, 4, 5},
        {7, 1, 0, 1, 1, 0, 1, 2},
        {3, 3, 0, 0, -1, -1, -1, -1},
        {6, 1, 0, 0, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "(" << c.x << "," << c.y << ")");
        EXPECT_EQ(is_corner(c.x, c.y), c.corner);
        EXPECT_EQ(is_edge(c.x, c.y), c.edge);
        EXPECT_EQ(edge_before_x(c.x, c.y), c.bx);
        EXPECT_EQ(edge_before_y(c.x, c.y), c.by);
        EXPECT_EQ(edge_after_x(c.x, c.y), c.ax);
        EXPECT_EQ(edge_after_y(c.x, c.y), c.ay);
    }
}

// A score below the best is still stored in the grid. Coordinates off the board are ignored
// altogether, otherwise the two 99s would raise best_score.
TEST(ComputerHelpers, SetScoreRaisesTheBestOnly)
{
    // There is no fixture here, so the shared best_score needs a known value first.
    best_score = 6;
    set_score(1, 0, 4);
    EXPECT_EQ(score_grid[1][0], 4);
    EXPECT_EQ(best_score, 6);
    set_score(2, 0, 25);
    EXPECT_EQ(best_score, 25);
    set_score(8, 0, 99);
    set_score(0, -1, 99);
    EXPECT_EQ(best_score, 25);
}

}  // namespace
