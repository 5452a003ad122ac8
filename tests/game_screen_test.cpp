/*
 * Compares the game screen with a reference frame, pixel by pixel. One ScreenCase feeds both
 * sides: draw() copies it into the global game during a harness run and captures the frame that
 * draw_game_screen paints, while expected_screen() composes the same case from image files, fills
 * and texts. The tests pass the width of white's share and the x of white's count as plain
 * numbers, so the reference does not repeat the arithmetic being checked. That width is also
 * tested by itself.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/draw.h"
#include "app/game_screen.h"
#include "app/platform.h"
#include "engine/game_state.h"
#include "tests/support/board_fixture.h"
#include "tests/support/frames.h"
#include "tests/support/harness.h"

namespace {

struct ScreenCase {
    const char* what;
    BoardPicture board;
    int player;
    // Given apart from the board: expected_screen takes the bar's numbers from here and does not
    // count pieces.
    int black_count, white_count;
    int cursor_x, cursor_y;
};

// The frame draw_game_screen makes of a state, and the state afterwards.
struct Drawn {
    harness::Frame frame;
    GameState after;
    GameState before;
};

Drawn draw(const ScreenCase& c)
{
    Drawn drawn;
    harness::RunResult run = harness::run_after_startup(harness::Script(), [&] {
        set_board(c.board);
        game.current_player = c.player;
        // Written after set_board, so the case's own counts stand whatever the board setup leaves
        // in them.
        game.black_count = c.black_count;
        game.white_count = c.white_count;
        game.cursor_x = c.cursor_x;
        game.cursor_y = c.cursor_y;
        drawn.before = game;
        draw_game_screen();
        platform.flip(screen);
        drawn.after = game;
    });
    EXPECT_EQ(run.exit_code, INIT_OK);
    EXPECT_EQ(run.flips, 1u) << "the game screen never flips by itself";
    // The expectations above do not stop the function, so back() needs this guard when a run
    // showed no frame.
    if (!run.frames.empty())
        drawn.frame = run.frames.back();
    return drawn;
}

// The game screen put together from the pictures at the places where each
// part belongs: background, board frame, side ornaments, cells, cursor, score
// bar, counts, turn marker.
harness::Picture expected_screen(const ScreenCase& c, int white_share, int white_text_x)
{
    // Later calls paint over earlier ones, so the order matters: cells cover the board's green
    // fill, and the cursor lies over its cell.
    harness::Canvas canvas;
    canvas.image("fond.bmp", 0, 0).fill(63, 23, 194, 194, 0x008000);
    canvas.keyed("quindora2b.bmp", 2, 81, TEXT_KEY).keyed("quindora2.bmp", 300, 81, TEXT_KEY);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            int px = 64 + 24 * x, py = 24 + 24 * y;
            // The picture is a list of rows, so y comes before x.
            switch (c.board[y][x]) {
            case 'B': canvas.image("pionnoir.bmp", px, py); break;
            case 'W': canvas.image("pionblanc.bmp", px, py); break;
            default: canvas.fill(px, py, 24, 24, 0x008000).fill(px + 1, py + 1, 22, 22, 0x60C000);
            }
        }
    }
    const char* cursor = c.player == BLACK ? "pionnoir3.bmp" : "pionblanc3.bmp";
    canvas.keyed(cursor, 64 + 24 * c.cursor_x, 24 + 24 * c.cursor_y, PIECE_KEY);
    // The black ground doubles as black's share. White is laid over it inside a one-pixel edge, so
    // a full white share is 194 - 2 = 192 pixels.
    canvas.fill(63, 222, 194, 13, 0x000000).fill(64, 223, white_share, 11, 0xFFFFFF);
    canvas.text(white_text_x, 221, std::to_string(c.white_count).c_str(), 0xFFFFFF);
    canvas.text(261, 221, std::to_string(c.black_count).c_str(), 0x000000);
    if (c.player == BLACK)
        canvas.keyed("pionnoir.bmp", 288, 208, PIECE_KEY);
    else
        canvas.keyed("pionblanc.bmp", 8, 208, PIECE_KEY);
    return canvas.picture();
}

const BoardPicture OPENING = {
    "........", "........", "........", "...WB...",
    "...BW...", "........", "........", "........",
};

TEST(GameScreen, OpeningPosition)
{
    const ScreenCase opening = {"opening", OPENING, BLACK, 2, 2, 2, 2};
    Drawn drawn = draw(opening);
    // White's share is 96 pixels (x 64 to 159); white's count sits at
    // 59 - 8 = 51; the cursor is over the cell at (112, 72).
    EXPECT_TRUE(harness::same_picture(drawn.frame, expected_screen(opening, 96, 51)));
    EXPECT_EQ(drawn.frame.at(159, 228), 0xFFFFFFu);
    EXPECT_EQ(drawn.frame.at(160, 228), 0x000000u);
    // The empty cell (7, 7): its border at (232, 192), its face from (233, 193).
    EXPECT_EQ(drawn.frame.at(232, 192), 0x008000u);
    EXPECT_EQ(drawn.frame.at(233, 193), 0x60C000u);
    EXPECT_EQ(drawn.frame.at(254, 214), 0x60C000u);
    EXPECT_EQ(drawn.frame.at(255, 215), 0x008000u);
    EXPECT_EQ(std::memcmp(&drawn.before, &drawn.after, sizeof(GameState)), 0) << "drawing changed the game";
}

TEST(GameScreen, WhiteToMoveWithTwoDigitCounts)
{
    const ScreenCase late = {
        "white to move, 10 against 54",
        {"BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "BBBBBBWW", "WWWWWWW."},
        WHITE, 54, 10, 7, 7,
    };
    Drawn drawn = draw(late);
    // White's count ends at x 59 whatever its length: two digits of 8 pixels start at 59 - 16 =
    // 43.
    EXPECT_TRUE(harness::same_picture(drawn.frame, expected_screen(late, 30, 43)));
    // 10 * 192 / 64 = 30: x 64 to 93.
    EXPECT_EQ(drawn.frame.at(93, 228), 0xFFFFFFu);
    EXPECT_EQ(drawn.frame.at(94, 228), 0x000000u);
}

TEST(GameScreen, WhiteShareOfTheScoreBar)
{
    struct Case {
        int white, black, width;
    };
    // With 64 pieces each one is worth 192 / 64 = 3 pixels, so 33 white pieces make 99. The last
    // three rows each have a total of zero.
    const Case cases[] = {
        {2, 2, 96}, {10, 54, 30}, {64, 0, 192}, {0, 64, 0}, {1, 63, 3}, {63, 1, 189}, {33, 31, 99},
        // Counts no game reaches draw no white share rather than divide by zero.
        {0, 0, 0}, {-3, 3, 0}, {5, -5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(white_share_width(c.white, c.black), c.width) << c.white << " against " << c.black;
}

}  // namespace
