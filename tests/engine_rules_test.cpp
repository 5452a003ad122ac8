/*
 * Checks the rules on drawn boards: which cells are legal, which pieces turn and in what order,
 * and when the turn changes. count_flips either counts or applies the flips, while play_move also
 * places the piece and hands over the turn. Pictures are indexed [y][x] and game.board [x][y]. A
 * hook called after each change of a cell records the board and the counters, so the tests can
 * follow a move step by step.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/game_state.h"
#include "engine/rules.h"
#include "tests/support/board_fixture.h"

namespace {

// Black moves first from here, and both sides have two pieces.
const BoardPicture START = {
    "........", "........", "........", "...WB...",
    "...BW...", "........", "........", "........",
};

// Black at (3,3) brackets up (two pieces), up-right, right, down-left and
// up-left; down starts with its own piece, down-right ends on an empty cell,
// left runs into the edge.
const BoardPicture MANY_DIRECTIONS = {
    "...B....",
    ".B.W.B..",
    "..WWW...",
    "WWW.WB..",
    "..WBW...",
    ".B.W.W..",
    "...B....",
    "........",
};

// The counters are stored beside the picture so that each can be checked against the pieces on the
// board at that same step.
struct Snapshot {
    BoardPicture board;
    int black;
    int white;
};

std::vector<Snapshot> steps;

void record_step()
{
    // Copies the board at once, since later flips of the same move change it.
    steps.push_back({board_picture(), game.black_count, game.white_count});
}

// Counts from the picture, independently of the game's own counters.
int count_in(const BoardPicture& board, char colour)
{
    int n = 0;
    for (const std::string& row : board)
        for (char c : row)
            n += c == colour;
    return n;
}

// The one cell that differs between two pictures, or (-1, -1).
std::pair<int, int> changed_cell(const BoardPicture& a, const BoardPicture& b)
{
    std::pair<int, int> cell(-1, -1);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            if (a[y][x] != b[y][x]) {
                // A second difference fails the test but doesn't stop the scan, so the last one
                // found is returned.
                EXPECT_EQ(cell.first, -1) << "more than one cell changed in one step";
                cell = {x, y};
            }
    return cell;
}

// Every test starts from the opening position without a hook, and TearDown removes the hook even
// after a failed ASSERT.
class Rules : public ::testing::Test {
protected:
    void SetUp() override
    {
        steps.clear();
        move_step_hook = nullptr;
        set_starting_position();
    }
    void TearDown() override { move_step_hook = nullptr; }
};

// Any value other than BLACK gives BLACK, including EMPTY and numbers that are no player.
TEST_F(Rules, OpponentOfEveryValue)
{
    EXPECT_EQ(opponent(BLACK), WHITE);
    EXPECT_EQ(opponent(WHITE), BLACK);
    EXPECT_EQ(opponent(EMPTY), BLACK);
    EXPECT_EQ(opponent(7), BLACK);
}

TEST_F(Rules, StartingPositionHasFourOneFlipMovesForEachSide)
{
    EXPECT_EQ(board_picture(), START);
    EXPECT_EQ(legal_cells(BLACK), (CellList{{2, 3}, {3, 2}, {4, 5}, {5, 4}}));
    EXPECT_EQ(legal_cells(WHITE), (CellList{{2, 4}, {3, 5}, {4, 2}, {5, 3}}));
    for (int player : {BLACK, WHITE})
        for (auto [x, y] : legal_cells(player))
            EXPECT_EQ(count_flips(x, y, player, 0), 1) << x << "," << y;
}

// The placed piece and the one flipped at (3,3) or its neighbour below the cell take black from 2
// to 4 and white from 2 to 1.
TEST_F(Rules, OpeningAtThreeTwo)
{
    ASSERT_EQ(play_move(3, 2, BLACK), 1);
    EXPECT_EQ(board_picture(), (BoardPicture{
        "........", "........", "...B....", "...BB...",
        "...BW...", "........", "........", "........",
    }));
    EXPECT_EQ(game.black_count, 4);
    EXPECT_EQ(game.white_count, 1);
    EXPECT_EQ(game.current_player, WHITE);
    EXPECT_EQ(legal_cells(WHITE), (CellList{{2, 2}, {2, 4}, {4, 2}}));
    for (auto [x, y] : legal_cells(WHITE))
        EXPECT_EQ(count_flips(x, y, WHITE, 0), 1) << x << "," << y;
}

// The three calls share one board per case, so count_flips with applying on must leave it alone
// before play_move is tried. The last two cases use (3,2), which is legal for black, so the player
// value alone makes them fail.
TEST_F(Rules, IllegalCellsChangeNothing)
{
    struct Case {
        const char* what;
        BoardPicture board;
        int x, y, player;
    };
    const BoardPicture ROW0_OPEN_END = {
        ".WW.....", "........", "........", "........",
        "........", "........", "........", "........",
    };
    const BoardPicture ROW0_TO_EDGE = {
        "WWW.....", "........", "........", "........",
        "........", "........", "........", "........",
    };
    const BoardPicture ROW0_OWN_FIRST = {
        "BWB.....", "........", "........", "........",
        "........", "........", "........", "........",
    };
    const Case cases[] = {
        {"occupied by the opponent", START, 3, 3, BLACK},
        {"occupied by the mover", START, 4, 3, BLACK},
        {"no cell", START, NO_CELL_X, NO_CELL_Y, BLACK},
        {"past the right edge", START, 8, 3, BLACK},
        {"above the top", START, 3, -1, WHITE},
        {"far off", START, 1000, -1000, WHITE},
        {"corner with empty neighbours", START, 0, 0, BLACK},
        {"edge cell with empty neighbours", START, 0, 4, WHITE},
        {"middle cell with empty neighbours", START, 1, 6, BLACK},
        {"adjacent to the opponent, no closing piece", START, 2, 2, BLACK},
        {"line ends on an empty cell", ROW0_OPEN_END, 3, 0, BLACK},
        {"line runs into the edge", ROW0_TO_EDGE, 3, 0, BLACK},
        {"own piece next to the cell", ROW0_OWN_FIRST, 3, 0, BLACK},
        {"no such player: empty", START, 3, 2, EMPTY},
        {"no such player: 3", START, 3, 2, 3},
    };
    for (const Case& c : cases) {
        set_board(c.board);
        int black = game.black_count;
        int white = game.white_count;
        EXPECT_EQ(is_legal_move(c.x, c.y, c.player), 0) << c.what;
        EXPECT_EQ(count_flips(c.x, c.y, c.player, 1), 0) << c.what;
        EXPECT_EQ(play_move(c.x, c.y, c.player), 0) << c.what;
        EXPECT_EQ(board_picture(), c.board) << c.what;
        EXPECT_EQ(game.black_count, black) << c.what;
        EXPECT_EQ(game.white_count, white) << c.what;
        EXPECT_EQ(game.current_player, BLACK) << c.what;
    }
}

// The order is part of the behaviour, because the hook shows each flip as it happens. Going up
// turns (3,2) before (3,1), then come (4,2), (4,3), (2,4) and (2,2).
TEST_F(Rules, FlipsUpFirstThenClockwiseNearestFirst)
{
    set_board(MANY_DIRECTIONS);
    ASSERT_EQ(game.black_count, 7);
    ASSERT_EQ(game.white_count, 12);
    move_step_hook = record_step;
    ASSERT_EQ(play_move(3, 3, BLACK), 1);

    // The first entry is the placed piece; the other six are the flips.
    const std::vector<std::pair<int, int>> order = {{3, 3}, {3, 2}, {3, 1}, {4, 2}, {4, 3}, {2, 4}, {2, 2}};
    ASSERT_EQ(steps.size(), order.size());
    BoardPicture before = MANY_DIRECTIONS;
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(changed_cell(before, steps[i].board), order[i]) << "step " << i;
        // The placed piece adds one to black; each flip moves one over.
        EXPECT_EQ(steps[i].black, 8 + static_cast<int>(i)) << "step " << i;
        EXPECT_EQ(steps[i].white, 12 - static_cast<int>(i)) << "step " << i;
        EXPECT_EQ(steps[i].black, count_in(steps[i].board, 'B')) << "step " << i;
        EXPECT_EQ(steps[i].white, count_in(steps[i].board, 'W')) << "step " << i;
        // Each picture is compared with the one before it, so a step that changes nothing gives
        // (-1,-1) and fails.
        before = steps[i].board;
    }
    EXPECT_EQ(board_picture(), (BoardPicture{
        "...B....",
        ".B.B.B..",
        "..BBB...",
        "WWWBBB..",
        "..BBW...",
        ".B.W.W..",
        "...B....",
        "........",
    }));
    EXPECT_EQ(game.current_player, WHITE);
}

// Counting has to come first, as applying changes the board. Applying moves six pieces over, from
// 7 and 12 to 13 and 6; black would have 14 if the cell itself were filled. The turn stays with
// black, because changing it belongs to play_move.
TEST_F(Rules, CountingAloneChangesNothingAndAgreesWithApplying)
{
    set_board(MANY_DIRECTIONS);
    move_step_hook = record_step;
    EXPECT_EQ(count_flips(3, 3, BLACK, 0), 6);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(board_picture(), MANY_DIRECTIONS);
    EXPECT_EQ(game.black_count, 7);
    EXPECT_EQ(game.white_count, 12);

    // Applying leaves the cell itself alone: only the bracketed pieces turn.
    EXPECT_EQ(count_flips(3, 3, BLACK, 1), 6);
    EXPECT_EQ(steps.size(), 6u);
    EXPECT_EQ(game.board[3][3], EMPTY);
    EXPECT_EQ(game.black_count, 13);
    EXPECT_EQ(game.white_count, 6);
    EXPECT_EQ(game.current_player, BLACK);
}

// The answer depends on the player asked about, not on whose turn it is. In the last case (7,7) is
// the single empty cell, and black brackets the white piece at (7,6) against (7,5), so a scan that
// stops one cell early would miss it.
TEST_F(Rules, HasLegalMove)
{
    struct Case {
        const char* what;
        BoardPicture board;
        int black, white;
    };
    const Case cases[] = {
        {"start", START, 1, 1},
        {"full board",
         {"BBBBBBBB", "WWWWWWWW", "BBBBBBBB", "WWWWWWWW", "BBBBBBBB", "WWWWWWWW", "BBBBBBBB", "WWWWWWWW"},
         0, 0},
        {"one colour only",
         {"........", "........", "...BB...", "...BB...", "........", "........", "........", "........"},
         0, 0},
        {"only white can move",
         {"BBB.....", "BWB.....", "BBB.....", "........", "........", "........", "........", "........"},
         0, 1},
        {"only black can move",
         {"BW......", "........", "........", "........", "........", "........", "........", "........"},
         1, 0},
        {"only the last cell of the scan",
         {"BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "BBBBBBBW", "BBBBBBB."},
         1, 0},
    };
    for (const Case& c : cases) {
        set_board(c.board);
        EXPECT_EQ(has_legal_move(BLACK), c.black) << c.what;
        EXPECT_EQ(has_legal_move(WHITE), c.white) << c.what;
        // Looking for a move must not flip anything.
        EXPECT_EQ(board_picture(), c.board) << c.what;
    }
}

}  // namespace
