#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/game_loop.h"
#include "app/input.h"
#include "app/platform.h"
#include "engine/computer.h"
#include "engine/game_state.h"
#include "engine/rules.h"
#include "tests/support/board_fixture.h"
#include "tests/support/frames.h"
#include "tests/support/harness.h"

namespace {

const BoardPicture START = {
    "........", "........", "........", "...WB...",
    "...BW...", "........", "........", "........",
};

// ---------------------------------------------------------------------------
// human_turn alone, with a platform that only records pauses and flips.

std::vector<Uint32> pauses;
int flips = 0;
void record_pause(Uint32 ms) { pauses.push_back(ms); }
int count_flip(SDL_Surface*) { return ++flips, 0; }

class HumanTurn : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = platform;
        platform.delay = record_pause;
        platform.flip = count_flip;
        pauses.clear();
        flips = 0;
        input = InputState{{}, {}, 1};
        new_game();
    }
    void TearDown() override { platform = saved_; }

private:
    Platform saved_;
};

// Keys held, by letter: U D L R up, down, left, right; S space; E enter.
KeySet held_keys(const std::string& keys)
{
    KeySet held = {};
    for (char k : keys) {
        switch (k) {
        case 'U': held.up = 1; break;
        case 'D': held.down = 1; break;
        case 'L': held.left = 1; break;
        case 'R': held.right = 1; break;
        case 'S': held.space = 1; break;
        case 'E': held.enter = 1; break;
        default: ADD_FAILURE() << "no key " << k;
        }
    }
    return held;
}

TEST_F(HumanTurn, NewGameSetsEverythingButTheMode)
{
    set_board({"BBBBBBBB", "WWWWWWWW", "BBBBBBBB", "WWWWWWWW", "BBBBBBBB", "WWWWWWWW", "BBBBBBBB", "WWWWWWWW"});
    game.current_player = WHITE;
    game.cursor_x = 7;
    game.cursor_y = 6;
    game.game_mode = 3;
    new_game();
    EXPECT_EQ(board_picture(), START);
    EXPECT_EQ(game.black_count, 2);
    EXPECT_EQ(game.white_count, 2);
    EXPECT_EQ(game.current_player, BLACK);
    EXPECT_EQ(game.cursor_x, 2);
    EXPECT_EQ(game.cursor_y, 2);
    EXPECT_EQ(game.game_mode, 3);
}

TEST_F(HumanTurn, OnlyTheFirstTestThatAppliesActs)
{
    const BoardPicture ROW0 = {
        "..WB....", "........", "........", "........",
        "........", "........", "........", "........",
    };
    struct Case {
        const char* what;
        std::string keys;
        int x, y;
        int player;
        const BoardPicture* board;
        int to_x, to_y;
        std::vector<Uint32> pauses;
        bool placed;
    };
    const std::vector<Case> cases = {
        {"up", "U", 2, 2, BLACK, &START, 2, 1, {100}, false},
        {"up in row 0 with down: down", "UD", 2, 0, BLACK, &START, 2, 1, {100}, false},
        {"up and left: up first", "UL", 2, 2, BLACK, &START, 2, 1, {100}, false},
        {"up and left in row 0: left", "UL", 2, 0, BLACK, &START, 1, 0, {100}, false},
        {"down in row 7 with right: right", "DR", 3, 7, BLACK, &START, 4, 7, {100}, false},
        {"right in column 7 alone: nothing", "R", 7, 4, BLACK, &START, 7, 4, {}, false},
        {"all four at (0,0): down", "UDLR", 0, 0, BLACK, &START, 0, 1, {100}, false},
        {"all four at (7,7): up", "UDLR", 7, 7, BLACK, &START, 7, 6, {100}, false},
        {"left in column 0, down in row 7: nothing", "LD", 0, 7, BLACK, &START, 0, 7, {}, false},
        {"space on an illegal cell", "S", 2, 2, BLACK, &START, 2, 2, {}, false},
        {"space on an occupied cell", "S", 3, 3, BLACK, &START, 3, 3, {}, false},
        {"enter never places", "E", 3, 2, BLACK, &START, 3, 2, {}, false},
        {"space with a movable arrow: the arrow", "SR", 3, 2, BLACK, &START, 4, 2, {100}, false},
        {"space on a legal cell", "S", 3, 2, BLACK, &START, 3, 2, {200, 200}, true},
        {"space with an arrow against the edge", "US", 1, 0, BLACK, &ROW0, 1, 0, {200, 200}, true},
        {"white places on its own cell", "S", 2, 4, WHITE, &START, 2, 4, {200, 200}, true},
        {"white cannot place on black's cell", "S", 3, 2, WHITE, &START, 3, 2, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pauses.clear();
        flips = 0;
        set_board(*c.board);
        game.current_player = c.player;
        game.cursor_x = c.x;
        game.cursor_y = c.y;
        input.held = held_keys(c.keys);
        human_turn(c.player);
        EXPECT_EQ(game.cursor_x, c.to_x);
        EXPECT_EQ(game.cursor_y, c.to_y);
        EXPECT_EQ(pauses, c.pauses);
        if (c.placed)
            EXPECT_EQ(game.board[c.x][c.y], c.player);
        else
            EXPECT_EQ(board_picture(), *c.board);
        EXPECT_EQ(game.current_player, c.placed ? opponent(c.player) : c.player);
        // One frame for the placed piece and one per flipped piece.
        EXPECT_EQ(flips, c.placed ? 2 : 0);
        EXPECT_EQ(game.black_count, cells_of(BLACK));
        EXPECT_EQ(game.white_count, cells_of(WHITE));
    }
    EXPECT_EQ(move_step_hook, nullptr) << "the animation stays with the game screen";
}

// ---------------------------------------------------------------------------
// Whole games on the headless harness.

// The game as it stood at a flip.
struct Seen {
    Uint32 time;
    GameState state;
};

struct GameRun {
    harness::RunResult run;
    std::vector<Seen> seen;
    bool returned = false;  // game_loop came back
    Uint32 returned_at = 0;
    GameState at_return = {};
};

// After start-up: the mode, a new game, the test's own setup, then the game
// loop, with the game recorded at every flip.
GameRun run_game(const harness::Script& script, int mode, const std::function<void()>& setup = {},
                 harness::Options options = {})
{
    GameRun g;
    options.on_flip = [&g](const harness::Frame& frame) { g.seen.push_back({frame.time, game}); };
    g.run = harness::run_after_startup(
        script,
        [&] {
            game.game_mode = mode;
            new_game();
            if (setup)
                setup();
            game_loop();
            g.returned = true;
            g.returned_at = harness::now();
            g.at_return = game;
        },
        options);
    EXPECT_EQ(g.run.exit_code, INIT_OK);
    EXPECT_FALSE(g.run.hung);
    return g;
}

std::vector<harness::Delay> delays_from(const GameRun& g, Uint32 from)
{
    std::vector<harness::Delay> delays;
    for (const harness::Delay& d : g.run.delays)
        if (d.time >= from)
            delays.push_back(d);
    return delays;
}

std::string describe(const std::vector<harness::Delay>& delays)
{
    std::string text;
    for (const harness::Delay& d : delays)
        text += std::to_string(d.ms) + "@" + std::to_string(d.time) + " ";
    return text;
}

// The frame shows a message box with this text:
// inside the box, the frame equals a white box with the text on it.
bool shows_message(const harness::Frame& frame, const char* text)
{
    harness::TextSize size = harness::text_size(text);
    int left = (320 - size.w) / 2;
    harness::Canvas expected(*frame.picture);
    expected.fill(left - 10, 100, size.w + 20, 35, 0xFFFFFF).text(left, 110, text, 0x000000);
    for (int y = 101; y < 135; ++y)
        for (int x = left - 9; x < left + size.w + 10; ++x)
            if (frame.at(x, y) != expected.picture().at(x, y))
                return false;
    return true;
}

// The texts of the message boxes shown, in order.
std::vector<std::string> messages_shown(const GameRun& g)
{
    std::vector<std::string> shown;
    for (const harness::Frame& frame : g.run.frames)
        for (const char* text : {BLACK_SKIPS_TEXT, WHITE_SKIPS_TEXT, GAME_FINISHED_TEXT})
            if (shows_message(frame, text) && (shown.empty() || shown.back() != text))
                shown.push_back(text);
    return shown;
}

BoardPicture picture_of(const GameState& state)
{
    GameState saved = game;
    game = state;
    BoardPicture picture = board_picture();
    game = saved;
    return picture;
}

TEST(GameLoop, TwoPlayersWithSpaceHeld)
{
    harness::Script script;
    script.tap(100, SDLK_RIGHT);       // to (3,2)
    script.key_down(300, SDLK_SPACE);  // black plays (3,2) and Space stays down
    script.tap(2000, SDLK_LEFT);       // to (2,2): white's, as soon as Left is up
    script.key_up(4000, SDLK_SPACE);
    script.end(5000);
    GameRun g = run_game(script, 0);
    ASSERT_TRUE(g.returned);
    EXPECT_EQ(picture_of(g.at_return), (BoardPicture{
        "........", "........", "..WB....", "...WB...",
        "...BW...", "........", "........", "........",
    }));
    EXPECT_EQ(g.at_return.current_player, BLACK);
    EXPECT_EQ(g.at_return.black_count, 3);
    EXPECT_EQ(g.at_return.white_count, 3);
    // White's piece came right after the cursor step: the step's 100 ms,
    // then the piece's 200 and the flip's 200, with nothing in between.
    std::vector<harness::Delay> after_left = delays_from(g, 2000);
    ASSERT_GE(after_left.size(), 3u) << describe(after_left);
    EXPECT_EQ(after_left[0].ms, 100u);
    EXPECT_EQ(after_left[1].ms, 200u);
    EXPECT_EQ(after_left[1].time, after_left[0].time + 100) << describe(after_left);
    EXPECT_EQ(after_left[2].ms, 200u);
    EXPECT_EQ(after_left.size(), 3u) << "black placed nothing with the cursor on a taken cell";
}

TEST(GameLoop, SpaceOnIllegalCellsAndEnterPlaceNothing)
{
    harness::Script script;
    script.tap(100, SDLK_SPACE);   // (2,2) is not legal
    script.tap(300, SDLK_RIGHT);   // (3,2) is
    script.tap(500, SDLK_RETURN);  // Enter does not place
    script.tap(700, SDLK_UP);      // (3,1): not legal
    script.tap(900, SDLK_SPACE);
    script.end(1500);
    GameRun g = run_game(script, 0);
    ASSERT_TRUE(g.returned);
    EXPECT_EQ(picture_of(g.at_return), START);
    EXPECT_EQ(g.at_return.current_player, BLACK);
    EXPECT_EQ(g.at_return.cursor_x, 3);
    EXPECT_EQ(g.at_return.cursor_y, 1);
}

TEST(GameLoop, PausesOfAnExchangeWithTheComputer)
{
    harness::Script script;
    script.tap(100, SDLK_RIGHT);
    script.tap(300, SDLK_SPACE);
    script.end(3000);
    GameRun g = run_game(script, 3);
    ASSERT_TRUE(g.returned);
    // Black: the cursor step, the piece, its flip. White (level 3 answers
    // (3,2) with (4,2)): 500 ms with the position unchanged, its piece, its flip.
    std::vector<Uint32> ms;
    for (const harness::Delay& d : g.run.delays)
        ms.push_back(d.ms);
    EXPECT_EQ(ms, (std::vector<Uint32>{100, 200, 200, 500, 200, 200})) << describe(g.run.delays);
    ASSERT_EQ(g.run.delays.size(), 6u);
    const Uint32 pause = g.run.delays[3].time;
    EXPECT_EQ(g.run.delays[4].time, pause + 500);
    EXPECT_EQ(g.run.delays[5].time, pause + 700);

    // What the screen showed at each of those times.
    auto shown_at = [&](Uint32 time) {
        const Seen* last = nullptr;
        for (const Seen& s : g.seen)
            if (s.time == time)
                last = &s;
        return last;
    };
    const Seen* before = shown_at(pause);
    const Seen* placed = shown_at(pause + 500);
    const Seen* flipped = shown_at(pause + 700);
    ASSERT_TRUE(before && placed && flipped);
    EXPECT_EQ(before->state.board[4][2], EMPTY);
    EXPECT_EQ(before->state.current_player, WHITE);
    EXPECT_EQ(placed->state.board[4][2], WHITE);
    EXPECT_EQ(placed->state.board[4][3], BLACK);
    EXPECT_EQ(placed->state.white_count, 2);
    EXPECT_EQ(flipped->state.board[4][3], WHITE);
    EXPECT_EQ(flipped->state.white_count, 3);
    EXPECT_EQ(flipped->state.black_count, 3);
    EXPECT_EQ(g.at_return.current_player, BLACK);
}

// Black cannot move; white can, three ways.
const BoardPicture BLACK_MUST_PASS = {
    "BBB.....", "BWB.....", "BBB.....", "........",
    "........", "........", "........", "........",
};

TEST(GameLoop, APassWaitsForConfirmationThenTheOtherSideMoves)
{
    harness::Script script;
    script.tap(1000, SDLK_RETURN);
    script.end(4000);
    GameRun g = run_game(script, 3, [] { set_board(BLACK_MUST_PASS); });
    ASSERT_TRUE(g.returned);
    EXPECT_EQ(messages_shown(g), std::vector<std::string>{BLACK_SKIPS_TEXT});
    // Nothing moved before the confirmation; then white's pause and move.
    ASSERT_FALSE(g.run.delays.empty());
    EXPECT_EQ(g.run.delays[0].ms, 500u);
    EXPECT_GE(g.run.delays[0].time, 1000u);
    EXPECT_EQ(g.at_return.board[3][3], WHITE) << "level 3 takes the centre cell";
    EXPECT_EQ(g.at_return.board[2][2], WHITE);
    EXPECT_EQ(g.at_return.current_player, BLACK);
}

TEST(GameLoop, AFullBoardEndsTheGameWithoutMessages)
{
    const BoardPicture one_left = {
        "BBBBBBBB", "BBBBBBBB", "BBBBBBBB", "BBBBBBBB",
        "BBBBBBBB", "BBBBBBBB", "BBBBBBBW", "BBBBBBB.",
    };
    harness::Script script;
    script.tap(100, SDLK_SPACE);
    script.tap(3000, SDLK_RETURN);  // leaves the result screen
    script.end(6000);
    GameRun g = run_game(script, 0, [&] {
        set_board(one_left);
        game.cursor_x = 7;
        game.cursor_y = 7;
    });
    ASSERT_TRUE(g.returned);
    EXPECT_TRUE(messages_shown(g).empty());
    std::vector<Uint32> ms;
    for (const harness::Delay& d : g.run.delays)
        ms.push_back(d.ms);
    EXPECT_EQ(ms, (std::vector<Uint32>{200, 200, 700})) << describe(g.run.delays);
    EXPECT_EQ(g.at_return.black_count, 64);
    EXPECT_EQ(g.at_return.white_count, 0);
    // The game ended with the result screen's confirmation, not the window's close.
    EXPECT_GE(g.returned_at, 3000u);
    EXPECT_LT(g.returned_at, 6000u);
}

TEST(GameLoop, NoMoveForEitherSideEndsTheGame)
{
    const BoardPicture last_move = {
        "BW......", "........", "........", "........",
        "........", "........", "........", "........",
    };
    harness::Script script;
    script.tap(100, SDLK_SPACE);    // black plays (2,0): no white piece is left
    script.tap(2000, SDLK_RETURN);  // "White pawns' owner has to skip !"
    script.tap(3000, SDLK_RETURN);  // "The game has finished !"
    script.tap(4000, SDLK_RETURN);  // the result screen
    script.end(8000);
    GameRun g = run_game(script, 0, [&] {
        set_board(last_move);
        game.cursor_x = 2;
        game.cursor_y = 0;
    });
    ASSERT_TRUE(g.returned);
    EXPECT_EQ(messages_shown(g), (std::vector<std::string>{WHITE_SKIPS_TEXT, GAME_FINISHED_TEXT}));
    EXPECT_EQ(g.at_return.black_count, 3);
    EXPECT_EQ(g.at_return.white_count, 0);
    EXPECT_GE(g.returned_at, 4000u);
    EXPECT_LT(g.returned_at, 8000u);
}

// The frame with a message box for text over the picture: white inside,
// outlined in black but for the far corner.
harness::Picture with_box(const harness::Picture& under, const char* text)
{
    const int w = harness::text_size(text).w;
    const int x = (320 - w) / 2 - 10;
    harness::Canvas box(under);
    box.fill(x, 100, w + 20, 35, 0xFFFFFF).text(x + 10, 110, text, 0x000000);
    box.fill(x, 100, w + 20, 1, 0).fill(x, 135, w + 20, 1, 0).fill(x, 100, 1, 35, 0).fill(x + w + 20, 100, 1, 35, 0);
    return box.picture();
}

TEST(GameLoop, EachMessageAtTheEndStandsAloneOverTheBoard)
{
    harness::Script script;
    script.tap(100, SDLK_SPACE);    // black takes white's last piece
    script.tap(2000, SDLK_RETURN);  // "White pawns' owner has to skip !"
    script.tap(3000, SDLK_RETURN);  // "The game has finished !"
    script.tap(4000, SDLK_RETURN);
    script.end(5000);
    GameRun g = run_game(script, 0, [&] {
        set_board({"BW......", "........", "........", "........", "........", "........", "........", "........"});
        game.cursor_x = 2;
        game.cursor_y = 0;
    });
    const std::vector<harness::Frame>& frames = g.run.frames;
    size_t first = 0;
    while (first < frames.size() && !shows_message(frames[first], WHITE_SKIPS_TEXT))
        ++first;
    ASSERT_GE(first, 1u);
    ASSERT_LT(first + 1, frames.size());
    const harness::Picture& board = *frames[first - 1].picture;
    EXPECT_TRUE(harness::same_picture(frames[first], with_box(board, WHITE_SKIPS_TEXT)));
    EXPECT_EQ(frames[first + 1].time, 2000u);
    EXPECT_TRUE(harness::same_picture(frames[first + 1], with_box(board, GAME_FINISHED_TEXT)));
}

TEST(GameLoop, EscapeDuringTheComputersPauseEndsAfterItsMove)
{
    harness::Script script;
    script.tap(100, SDLK_RIGHT);
    script.tap(300, SDLK_SPACE);  // black's move ends at 700, white's pause follows
    script.tap(900, SDLK_ESCAPE);
    script.end(10000);
    GameRun g = run_game(script, 3);
    ASSERT_TRUE(g.returned);
    EXPECT_EQ(g.at_return.board[4][2], WHITE) << "white's move was played to its end";
    EXPECT_EQ(g.at_return.current_player, BLACK);
    EXPECT_EQ(g.returned_at, 1600u);
    // The iteration that saw Escape drew its frame but did not show it.
    ASSERT_FALSE(g.seen.empty());
    EXPECT_LE(g.seen.back().time, 1600u);
    size_t shown_at_end = 0;
    for (const Seen& s : g.seen)
        shown_at_end += s.time == 1600;
    // The computer's iteration showed its frame at 1600; the next one, which
    // took Escape at that same time, showed none.
    EXPECT_EQ(shown_at_end, 1u);
}

TEST(GameLoop, ClosingTheWindowMidGameEndsTheProgram)
{
    harness::Script script;
    script.tap(100, SDLK_RETURN);  // title
    script.tap(300, SDLK_RETURN);  // menu: level 1
    script.tap(500, SDLK_RIGHT);
    script.tap(700, SDLK_SPACE);
    script.quit(800);  // during black's animation
    script.tap(5000, SDLK_RETURN);  // would start another game
    harness::Options options;
    options.keep_every_frame = false;
    harness::RunResult run = harness::run_program(script, options);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(run.hung);
    ASSERT_FALSE(run.frames.empty());
    EXPECT_LT(run.frames.back().time, 5000u) << "no further game";
}

}  // namespace
