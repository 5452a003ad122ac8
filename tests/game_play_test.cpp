// Whole games played to their end by scripted keys, and a monkey at the
// keyboard.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/game_loop.h"
#include "app/platform.h"
#include "engine/computer.h"
#include "engine/game_state.h"
#include "engine/rules.h"
#include "tests/support/board_fixture.h"
#include "tests/support/harness.h"

namespace {

// Each action of the human gets a slot of virtual time long enough for the
// longest answer it can bring: 14 cursor steps, a move of 18 flips, the
// computer's pause and a move of 18 flips are under 11 s.
constexpr Uint32 SLOT_MS = 15000;
constexpr Uint32 FIRST_SLOT_MS = 1000;
constexpr Uint32 KEY_GAP_MS = 200;

struct Plan {
    harness::Script script;
    BoardPicture final_board;
    int black_count = 0;
    int white_count = 0;
    int black_moves = 0;
    int passes = 0;
    Uint32 end_time = 0;
};

int occupied_cells()
{
    return cells_of(BLACK) + cells_of(WHITE);
}

// Black's choice: the legal cell nearest to the cursor, the first in the
// scan among equals.
std::pair<int, int> nearest_legal_cell(int cx, int cy)
{
    std::pair<int, int> best(-1, -1);
    int best_distance = 99;
    for (auto [x, y] : legal_cells(BLACK)) {
        int distance = std::abs(x - cx) + std::abs(y - cy);
        if (distance < best_distance) {
            best = {x, y};
            best_distance = distance;
        }
    }
    return best;
}

// Plays the game with the rules alone to learn what the human must type: the
// cursor taps and Space for each of black's moves, Enter for every message
// box and for the result screen. The computer draws the same numbers as in
// the real run, which seeds with the clock at the start of the game.
Plan plan_game(int level, unsigned seed)
{
    Plan plan;
    std::srand(seed);
    game.game_mode = level;
    set_starting_position();
    int cx = 2, cy = 2;
    Uint32 slot = FIRST_SLOT_MS;
    auto confirm = [&] {
        plan.script.tap(slot, SDLK_RETURN);
        slot += SLOT_MS;
    };
    for (;;) {
        if (occupied_cells() == 64) {
            confirm();  // the result screen
            break;
        }
        int player = game.current_player;
        if (!has_legal_move(player)) {
            confirm();  // the skip message
            if (!has_legal_move(opponent(player))) {
                confirm();  // "The game has finished !"
                confirm();  // the result screen
                break;
            }
            game.current_player = opponent(player);
            ++plan.passes;
            continue;
        }
        if (player == WHITE) {
            computer_move(WHITE);
            continue;
        }
        auto [tx, ty] = nearest_legal_cell(cx, cy);
        Uint32 t = slot;
        for (; cy != ty; cy += ty > cy ? 1 : -1, t += KEY_GAP_MS)
            plan.script.tap(t, ty > cy ? SDLK_DOWN : SDLK_UP);
        for (; cx != tx; cx += tx > cx ? 1 : -1, t += KEY_GAP_MS)
            plan.script.tap(t, tx > cx ? SDLK_RIGHT : SDLK_LEFT);
        plan.script.tap(t, SDLK_SPACE);
        slot += SLOT_MS;
        play_move(tx, ty, BLACK);
        ++plan.black_moves;
    }
    plan.final_board = board_picture();
    plan.black_count = game.black_count;
    plan.white_count = game.white_count;
    plan.end_time = slot + SLOT_MS;
    plan.script.end(plan.end_time);
    return plan;
}

// Counts that follow the board, whatever screen is showing.
void expect_counts_match_board(const harness::Frame& frame)
{
    ASSERT_EQ(game.black_count, cells_of(BLACK)) << "at " << frame.time << " ms";
    ASSERT_EQ(game.white_count, cells_of(WHITE)) << "at " << frame.time << " ms";
    ASSERT_TRUE(game.cursor_x >= 0 && game.cursor_x < 8 && game.cursor_y >= 0 && game.cursor_y < 8);
}

class WholeGame : public ::testing::TestWithParam<int> {};

TEST_P(WholeGame, AgainstTheComputerToTheEnd)
{
    const int level = GetParam();
    const Uint32 start = 1234 * static_cast<Uint32>(level);
    Plan plan = plan_game(level, start);
    ASSERT_GT(plan.black_moves, 10);

    harness::Options options;
    options.keep_every_frame = false;
    options.on_flip = expect_counts_match_board;
    bool returned = false;
    Uint32 returned_at = 0;
    GameState at_return = {};
    harness::RunResult run = harness::run_after_startup(
        plan.script,
        [&] {
            platform.delay(start);  // the clock, and so the seed, of the planned game
            game.game_mode = level;
            new_game();
            game_loop();
            returned = true;
            returned_at = harness::now();
            at_return = game;
        },
        options);
    EXPECT_FALSE(run.hung);
    ASSERT_TRUE(returned);
    GameState saved = game;
    game = at_return;
    EXPECT_EQ(board_picture(), plan.final_board);
    game = saved;
    EXPECT_EQ(at_return.black_count, plan.black_count);
    EXPECT_EQ(at_return.white_count, plan.white_count);
    // Ended by the result screen's confirmation, not by the window's close.
    EXPECT_LT(returned_at, plan.end_time);
}

INSTANTIATE_TEST_SUITE_P(Levels, WholeGame, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Level" + std::to_string(info.param);
                         });

// Random keys at random times through the whole program: title, menu, games
// of every mode, Escape, result screens. The counts must follow the board at
// every frame, and the program must end cleanly when the window closes.
TEST(Monkey, RandomKeysNeverBreakTheGame)
{
    const SDLKey keys[] = {SDLK_UP,     SDLK_DOWN,   SDLK_LEFT, SDLK_RIGHT, SDLK_SPACE, SDLK_SPACE,
                           SDLK_SPACE,  SDLK_RETURN, SDLK_ESCAPE, SDLK_a,   SDLK_KP_ENTER};
    for (unsigned seed : {1u, 2u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        harness::Script script;
        Uint32 t = 0;
        std::vector<SDLKey> down;
        for (int i = 0; i < 1500; ++i) {
            t += random() % 400;
            SDLKey key = keys[random() % (sizeof keys / sizeof keys[0])];
            // Mostly taps; now and then a key held long enough to repeat.
            Uint32 hold = random() % 10 == 0 ? 300 + random() % 700 : 5 + random() % 80;
            script.tap(t, key, hold);
        }
        script.end(t + 2000);
        harness::Options options;
        options.keep_every_frame = false;
        int moves_seen = 0;
        options.on_flip = [&](const harness::Frame& frame) {
            expect_counts_match_board(frame);
            moves_seen = std::max(moves_seen, game.black_count + game.white_count);
        };
        harness::RunResult run = harness::run_program(script, options);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_FALSE(run.hung);
        EXPECT_EQ(run.stderr_text, "");
        EXPECT_GT(moves_seen, 4) << "the monkey never got a move played";
    }
}

}  // namespace
