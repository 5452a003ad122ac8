/*
 * Runs the screens as nested calls: each draws into the back buffer, flips it and then takes input
 * until something ends it. The title leads to the menu, which starts games in a loop, and the game
 * loop calls back here for messages and the result. They share the selected mode and the piece
 * counts in the game record, and the key and window state in the input record. Once the window is
 * closed its flag stays cleared, so each level sees it in turn and returns. Pictures are loaded on
 * entry and freed by the routine that loaded them.
 */
#include "app/screens.h"

#include "app/app.h"
#include "app/draw.h"
#include "app/game_loop.h"
#include "app/input.h"
#include "app/platform.h"
#include "archive/lookup/image.h"
#include "engine/game_state.h"

namespace {

constexpr int MODE_COUNT = 4;
constexpr int MENU_X = 64;
constexpr int MENU_TOP = 60;
constexpr int MENU_STEP = 30;
constexpr int MESSAGE_TOP = 100;
constexpr int MESSAGE_HEIGHT = 35;
constexpr int MESSAGE_MARGIN = 10;
constexpr int CAPTION_Y = 80;
constexpr int VERDICT_Y = 120;

// The menu's pictures, in the order they are loaded.
enum MenuImage {
    MENU_BACKGROUND,
    MENU_COM1,
    MENU_COM1_LIT,
    MENU_COM2,
    MENU_COM2_LIT,
    MENU_COM3,
    MENU_COM3_LIT,
    MENU_HUM,
    MENU_HUM_LIT,
    MENU_IMAGE_COUNT
};

// Indexed by MenuImage, so both orders must agree: changing one alone would put the wrong picture
// on a label.
const char* const MENU_ENTRIES[MENU_IMAGE_COUNT] = {
    "fond5.bmp",         "txt_humvscom1.bmp", "txt_humvscom1b.bmp", "txt_humvscom2.bmp", "txt_humvscom2b.bmp",
    "txt_humvscom3.bmp", "txt_humvscom3b.bmp", "txt_humvshum.bmp",  "txt_humvshumb.bmp",
};

// Each mode's label, plain and highlighted, from the top of the menu down.
const MenuImage MODE_LABELS[MODE_COUNT][2] = {
    {MENU_HUM, MENU_HUM_LIT},
    {MENU_COM1, MENU_COM1_LIT},
    {MENU_COM2, MENU_COM2_LIT},
    {MENU_COM3, MENU_COM3_LIT},
};

// Where an image of this size sits centred in a screen dimension; a missing
// image counts as empty.
int centred(int screen_size, int image_size)
{
    // A 100-pixel image on a 320-pixel screen starts at 110. One of 340 pixels starts at -10,
    // losing 10 pixels on each side to clipping.
    return (screen_size - image_size) / 2;
}

int width_of(const SDL_Surface* image) { return image ? image->w : 0; }
int height_of(const SDL_Surface* image) { return image ? image->h : 0; }

// Takes events until a confirmation or the window's close, without redrawing.
void wait_for_confirmation()
{
    for (;;) {
        // Input is taken before the test because the key press that led here may still be flagged.
        // Testing first could confirm the new screen at once.
        wait_input(IDLE_WAIT_MS);
        if (confirm_pressed() || !input.running)
            return;
    }
}

void move_selection()
{
    // The limits keep the mode within 0 to 3, the rows of MODE_LABELS. Needing a fresh key-down
    // gives one step per press, though SDL's key repeat goes on stepping while the key is held.
    if (input.held.up && input.pressed.up && game.game_mode > 0)
        --game.game_mode;
    else if (input.held.down && input.pressed.down && game.game_mode <= 2)
        ++game.game_mode;
}

void draw_menu(SDL_Surface* const images[MENU_IMAGE_COUNT])
{
    // The background covers the previous frame, which also removes the old highlight.
    blit_image(screen, 0, 0, images[MENU_BACKGROUND]);
    for (int mode = 0; mode < MODE_COUNT; ++mode) {
        // The comparison serves as the column: 0 picks the plain label, 1 the highlighted one.
        // With mode 2 selected, only row 2, at y = 120, is lit.
        SDL_Surface* label = images[MODE_LABELS[mode][mode == game.game_mode]];
        blit_keyed(screen, MENU_X, MENU_TOP + MENU_STEP * mode, label, TEXT_KEY);
    }
}

}  // namespace

void title_screen()
{
    SDL_Surface* title = load_image("titlescreen.bmp");
    blit_image(screen, 0, 0, title);
    platform.flip(screen);
    // The picture has been copied to the screen, so it is no longer needed while waiting.
    SDL_FreeSurface(title);
    for (;;) {
        wait_input(IDLE_WAIT_MS);
        if (confirm_pressed()) {
            mode_menu();
            return;
        }
        if (!input.running)
            return;
    }
}

void mode_menu()
{
    SDL_Surface* images[MENU_IMAGE_COUNT];
    for (int i = 0; i < MENU_IMAGE_COUNT; ++i)
        images[i] = load_image(MENU_ENTRIES[i]);
    // The mode whose menu is on the screen; -1 while something else is.
    int shown_mode = -1;
    for (;;) {
        // Only an event can change a menu already shown.
        if (shown_mode == game.game_mode)
            wait_input(IDLE_WAIT_MS);
        else
            poll_input();
        // The selection moves before the comparison, so a changed mode is redrawn in the same
        // pass. With mode 0 shown, Down makes it 1, the menu is drawn and flipped, and shown_mode
        // becomes 1.
        move_selection();
        const bool shown = shown_mode == game.game_mode;
        if (!shown)
            draw_menu(images);
        if (!input.running)
            break;
        if (confirm_pressed()) {
            new_game();
            game_loop();
            // -1 matches no mode, so the next pass redraws the menu without waiting. The flip
            // below first presents the frame the game left in the back buffer.
            shown_mode = -1;
        } else if (shown) {
            continue;
        } else {
            shown_mode = game.game_mode;
        }
        platform.flip(screen);
    }
    // The pictures are kept across games and released only when the menu is left for good.
    for (SDL_Surface* image : images)
        SDL_FreeSurface(image);
}

void message_box(const char* text, int wait)
{
    // Without a font, or for a text that renders to nothing, the box is
    // drawn empty and still waits.
    SDL_Surface* rendered = render_text(text, 0x000000);
    // A text 180 pixels wide starts at x = 70, in a box from 60 that is 200 wide. With no text the
    // width is 0, leaving a 20-pixel box at 150.
    const int text_width = width_of(rendered);
    const int x = centred(SCREEN_WIDTH, text_width);
    const int box_x = x - MESSAGE_MARGIN;
    const int box_width = text_width + 2 * MESSAGE_MARGIN;
    fill_rect(box_x, MESSAGE_TOP, box_width, MESSAGE_HEIGHT, 0xFFFFFF);
    draw_frame(box_x, MESSAGE_TOP, box_width, MESSAGE_HEIGHT, 0x000000);
    blit_image(screen, x, MESSAGE_TOP + MESSAGE_MARGIN, rendered);
    platform.flip(screen);
    SDL_FreeSurface(rendered);
    if (wait)
        wait_for_confirmation();
}

void result_screen()
{
    SDL_Surface* background = load_image("fond5.bmp");
    blit_image(screen, 0, 0, background);
    SDL_Surface* verdict = nullptr;
    SDL_Surface* winner = nullptr;
    // The counts alone decide the outcome, so this also works for a game that ended with cells
    // still empty.
    if (game.black_count == game.white_count) {
        verdict = load_image("txt_draws.bmp");
        blit_keyed(screen, centred(SCREEN_WIDTH, width_of(verdict)), centred(SCREEN_HEIGHT, height_of(verdict)),
                   verdict, TEXT_KEY);
    } else {
        verdict = load_image("txt_wins.bmp");
        winner = load_image(game.black_count > game.white_count ? "txt_bpo.bmp" : "txt_wpo.bmp");
        blit_keyed(screen, centred(SCREEN_WIDTH, width_of(winner)), CAPTION_Y, winner, TEXT_KEY);
        blit_keyed(screen, centred(SCREEN_WIDTH, width_of(verdict)), VERDICT_Y, verdict, TEXT_KEY);
    }
    platform.flip(screen);
    wait_for_confirmation();
    // After a draw winner is still null, which SDL_FreeSurface ignores.
    SDL_FreeSurface(winner);
    SDL_FreeSurface(verdict);
    SDL_FreeSurface(background);
}
