#include "app/game_loop.h"

#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/game_screen.h"
#include "app/input.h"
#include "app/platform.h"
#include "app/screens.h"
#include "engine/computer.h"
#include "engine/rules.h"

namespace {

constexpr Uint32 CURSOR_STEP_MS = 100;
constexpr Uint32 MOVE_STEP_MS = 200;
constexpr Uint32 COMPUTER_PAUSE_MS = 500;
constexpr Uint32 BOARD_FULL_PAUSE_MS = 700;

// One step of a move's animation: the new piece or a flipped one is shown
// and held.
void show_move_step()
{
    draw_game_screen();
    platform.flip(screen);
    platform.delay(MOVE_STEP_MS);
}

// Moves played on the game screen are animated; the rules alone are not.
struct MoveAnimation {
    // Initialised before the constructor's body runs, so it holds the old hook by the time that is
    // replaced; the destructor puts it back however the scope is left.
    void (*previous)() = move_step_hook;
    MoveAnimation() { move_step_hook = show_move_step; }
    ~MoveAnimation() { move_step_hook = previous; }
};

// human_turn reads held keys, so this delay is what keeps a held arrow to at most ten cells a
// second.
void step_cursor(int& coordinate, int delta)
{
    coordinate += delta;
    platform.delay(CURSOR_STEP_MS);
}

void play_on_screen(int x, int y, int player)
{
    MoveAnimation animation;
    play_move(x, y, player);
}

void move_step()
{
    // In mode 0 both colours are played by hand; in the other modes black is the human and white
    // the computer.
    if (game.game_mode == 0 || game.current_player == BLACK) {
        human_turn(game.current_player);
    } else if (game.current_player == WHITE) {
        platform.delay(COMPUTER_PAUSE_MS);
        MoveAnimation animation;
        computer_move(WHITE);
    }
}

bool escape_struck()
{
    return input.held.escape && input.pressed.escape;
}

// What the game screen shows of the game: all of it but the mode.
bool looks_the_same(const GameState& a, const GameState& b)
{
    return std::memcmp(a.board, b.board, sizeof a.board) == 0 && a.current_player == b.current_player &&
           a.black_count == b.black_count && a.white_count == b.white_count && a.cursor_x == b.cursor_x &&
           a.cursor_y == b.cursor_y;
}

int occupied_cells()
{
    int occupied = 0;
    for (const auto& column : game.board)
        for (int cell : column)
            occupied += cell != EMPTY;
    return occupied;
}

}  // namespace

void new_game()
{
    set_starting_position();
    game.cursor_x = 2;
    game.cursor_y = 2;
}

void game_loop()
{
    std::srand(platform.get_ticks());
    // The game as the loop last showed it, while nothing else has been shown since.
    GameState shown = {};
    bool on_screen = false;
    // The last iteration changed nothing: on a human's turn, only an event
    // can change anything now.
    bool idle = false;
    for (;;) {
        if (idle)
            wait_input(IDLE_WAIT_MS);
        else
            poll_input();
        idle = false;
        if (check_board_full())
            return;
        int pass = check_pass();
        if (pass == PASS_GAME_OVER)
            return;
        if (pass == PASS_TURN_PASSED) {
            on_screen = false;
            continue;
        }
        move_step();
        const bool unchanged = on_screen && looks_the_same(shown, game);
        const bool ending = escape_struck() || !input.running;
        // The frame drawn when the game ends is what the menu shows next.
        if (!unchanged || ending)
            draw_game_screen();
        if (ending)
            return;
        if (unchanged) {
            idle = true;
            continue;
        }
        platform.flip(screen);
        shown = game;
        on_screen = true;
    }
}

void human_turn(int player)
{
    const KeySet& held = input.held;
    // The order is a priority: one key acts per call, and an arrow at its edge fails its test and
    // lets a later key through.
    if (held.up && game.cursor_y > 0)
        step_cursor(game.cursor_y, -1);
    else if (held.down && game.cursor_y < BOARD_SIZE - 1)
        step_cursor(game.cursor_y, +1);
    else if (held.left && game.cursor_x > 0)
        step_cursor(game.cursor_x, -1);
    else if (held.right && game.cursor_x < BOARD_SIZE - 1)
        step_cursor(game.cursor_x, +1);
    else if (held.space && is_legal_move(game.cursor_x, game.cursor_y, player))
        play_on_screen(game.cursor_x, game.cursor_y, player);
}

int check_board_full()
{
    if (occupied_cells() < BOARD_SIZE * BOARD_SIZE)
        return 0;
    platform.delay(BOARD_FULL_PAUSE_MS);
    result_screen();
    return 1;
}

int check_pass()
{
    if (has_legal_move(game.current_player))
        return PASS_NONE;
    message_box(game.current_player == BLACK ? BLACK_SKIPS_TEXT : WHITE_SKIPS_TEXT, 1);
    int other = opponent(game.current_player);
    if (has_legal_move(other)) {
        game.current_player = other;
        return PASS_TURN_PASSED;
    }
    // The second message stands alone over the board, not over the first.
    draw_game_screen();
    message_box(GAME_FINISHED_TEXT, 1);
    result_screen();
    return PASS_GAME_OVER;
}
