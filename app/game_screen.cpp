/*
 * Paints a whole frame from back to front out of the `game` record and the long-lived images,
 * keeping nothing between calls. The order matters: the cells cover the green backing and the
 * cursor covers its cell. Board positions derive from one origin and one cell size, while the bar,
 * counts and marker sit at fixed coordinates.
 */
#include "app/game_screen.h"

#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/draw.h"
#include "engine/game_state.h"

namespace {

constexpr Uint32 BOARD_GREEN = 0x008000;
constexpr Uint32 CELL_FACE = 0x60C000;
constexpr int CELL = 24;
constexpr int BOARD_LEFT = 64;
constexpr int BOARD_TOP = 24;
constexpr int BAR_WIDTH = 192;

// Column 3 starts at 64 + 24 * 3 = 136.
int cell_left(int x) { return BOARD_LEFT + CELL * x; }
int cell_top(int y) { return BOARD_TOP + CELL * y; }

// Both ornaments sit at the height the right-hand one gives.
void draw_side_images()
{
    // Without the right-hand image both sizes are 0, and the left one is drawn from y = 122.
    int w = side_image ? side_image->w : 0;
    int h = side_image ? side_image->h : 0;
    int top = (SCREEN_HEIGHT - h) / 2 + 2;
    blit_keyed(screen, 2, top, side_image_b, TEXT_KEY);
    blit_keyed(screen, SCREEN_WIDTH - 2 - w, top, side_image, TEXT_KEY);
}

void draw_cell(int x, int y)
{
    int px = cell_left(x);
    int py = cell_top(y);
    switch (game.board[x][y]) {
    case BLACK: blit_image(screen, px, py, black_piece); break;
    case WHITE: blit_image(screen, px, py, white_piece); break;
    default:
        fill_rect(px, py, CELL, CELL, BOARD_GREEN);
        // Leaves a one-pixel green rim, so two adjoining empty cells are parted by a two-pixel
        // line.
        fill_rect(px + 1, py + 1, CELL - 2, CELL - 2, CELL_FACE);
        break;
    }
}

void draw_cursor()
{
    SDL_Surface* piece = nullptr;
    if (game.current_player == BLACK)
        piece = black_cursor;
    else if (game.current_player == WHITE)
        piece = white_cursor;
    if (piece)
        blit_keyed(screen, cell_left(game.cursor_x), cell_top(game.cursor_y), piece, PIECE_KEY);
}

void draw_score_bar()
{
    // The black bar reaches one pixel beyond the white one's area on each side. What white leaves
    // uncovered is both the outline and black's share.
    fill_rect(63, 222, BAR_WIDTH + 2, 13, 0x000000);
    fill_rect(64, 223, white_share_width(game.white_count, game.black_count), 11, 0xFFFFFF);
}

void draw_counts()
{
    char text[16];
    std::snprintf(text, sizeof text, "%i", game.white_count);
    int n = static_cast<int>(std::strlen(text));
    // Right-aligns the count by allowing 8 pixels a digit: "12" starts at 59 - 16 = 43.
    draw_text(screen, 59 - 8 * n, 221, text, 0xFFFFFF);
    std::snprintf(text, sizeof text, "%i", game.black_count);
    draw_text(screen, 261, 221, text, 0);
}

void draw_turn_marker()
{
    if (game.current_player == BLACK)
        blit_keyed(screen, 288, 208, black_piece, PIECE_KEY);
    else if (game.current_player == WHITE)
        blit_keyed(screen, 8, 208, white_piece, PIECE_KEY);
}

}  // namespace

int white_share_width(int white_count, int black_count)
{
    // No pieces, or counts no game can reach: no white share, and never a
    // division by zero.
    if (white_count <= 0 || black_count < 0)
        return 0;
    long long total = static_cast<long long>(white_count) + black_count;
    // Multiplied in 64 bits before dividing, rounding down: 3 white and 1 black give 3 * 192 / 4 =
    // 144.
    return static_cast<int>(white_count * static_cast<long long>(BAR_WIDTH) / total);
}

void draw_game_screen()
{
    blit_image(screen, 0, 0, board_background);
    // Starts one pixel left of and above the first cell, which gives the board a green edge.
    fill_rect(63, 23, 194, 194, BOARD_GREEN);
    draw_side_images();
    for (int x = 0; x < BOARD_SIZE; ++x)
        for (int y = 0; y < BOARD_SIZE; ++y)
            draw_cell(x, y);
    draw_cursor();
    draw_score_bar();
    draw_counts();
    draw_turn_marker();
}
