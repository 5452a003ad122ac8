#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/app.h"
#include "app/font.h"
#include "app/platform.h"
#include "app/screens.h"
#include "archive/lookup/image.h"
#include "assets/asset_archive.h"

SDL_Surface* screen = nullptr;
TTF_Font* font = nullptr;
SDL_Surface* board_background = nullptr;
SDL_Surface* black_piece = nullptr;
SDL_Surface* white_piece = nullptr;
SDL_Surface* black_piece_2 = nullptr;
SDL_Surface* white_piece_2 = nullptr;
SDL_Surface* black_cursor = nullptr;
SDL_Surface* white_cursor = nullptr;
SDL_Surface* side_image = nullptr;
SDL_Surface* side_image_b = nullptr;

namespace {

// Holds the address of the global pointer, so one table serves both loading and release.
struct LongLivedImage {
    SDL_Surface** surface;
    const char* entry;
};

// In the order start-up loads them.
const LongLivedImage LONG_LIVED_IMAGES[] = {
    {&board_background, "fond.bmp"},     {&black_piece, "pionnoir.bmp"},
    {&white_piece, "pionblanc.bmp"},     {&black_piece_2, "pionnoir2.bmp"},
    {&white_piece_2, "pionblanc2.bmp"},  {&black_cursor, "pionnoir3.bmp"},
    {&white_cursor, "pionblanc3.bmp"},   {&side_image, "quindora2.bmp"},
    {&side_image_b, "quindora2b.bmp"},
};

// archive_source keeps pointing here after app_init returns, so this cannot be a local there.
MemArchive program_archive;

// Drivers that show nothing on a display: SDL's text-mode ones, which draw
// the game as character art in the terminal, and those that draw nowhere.
// They serve only when SDL_VIDEODRIVER names them.
const char* const NON_DISPLAY_DRIVERS[] = {"aalib", "caca", "dummy", "offscreen"};

bool is_non_display_driver(const char* name)
{
    for (const char* driver : NON_DISPLAY_DRIVERS)
        if (std::strcmp(name, driver) == 0)
            return true;
    return false;
}

#ifndef _WIN32
// SDL 1.2's own drivers for a display on Unix, in the order it tries them
// itself, less the text-mode ones it would fall back to.
const char* const SDL12_DISPLAY_DRIVERS[] = {"x11", "dga", "nanox", "wscons", "fbcon",
                                             "directfb", "ps2gs", "ps3", "vgl", "svgalib"};

// SDL 1.2 itself, not sdl12-compat (which is 1.2.50 and later, over SDL 2,
// and has no text-mode driver).
bool is_classic_sdl12()
{
    const SDL_version* linked = SDL_Linked_Version();
    return linked->major == 1 && linked->minor == 2 && linked->patch < 50;
}
#endif

// Starts SDL's video on a display, never on a driver that shows nothing
// unless SDL_VIDEODRIVER names it. 1 on success; else 0 with SDL's error.
int start_video()
{
    const char* named = SDL_getenv("SDL_VIDEODRIVER");
    if (named && *named)
        return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
#ifndef _WIN32
    if (is_classic_sdl12()) {
        // Left to itself, SDL 1.2 takes a text-mode driver when no display
        // is found, and that driver writes to the terminal as it starts.
        std::string first_error;
        for (const char* driver : SDL12_DISPLAY_DRIVERS) {
            setenv("SDL_VIDEODRIVER", driver, 1);
            const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
            unsetenv("SDL_VIDEODRIVER");
            if (started)
                return 1;
            if (first_error.empty())
                first_error = SDL_GetError();
        }
        SDL_SetError("%s", first_error.c_str());
        return 0;
    }
#endif
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0)
        return 0;
    char driver[32] = "";
    if (SDL_VideoDriverName(driver, sizeof driver) && is_non_display_driver(driver)) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("No available video device");
        return 0;
    }
    return 1;
}

void release_long_lived_images()
{
    for (const LongLivedImage& image : LONG_LIVED_IMAGES) {
        SDL_FreeSurface(*image.surface);
        *image.surface = nullptr;
    }
}

}  // namespace

int app_init()
{
    if (SDL_Init(0) < 0) {
        std::fprintf(stderr, "Erreur d'initialisation de SDL: %s\n", SDL_GetError());
        return INIT_SDL_FAILED;
    }
    static bool quit_registered = false;
    if (!quit_registered) {
        std::atexit(SDL_Quit);
        quit_registered = true;
    }
    // No display to show the game on is no video mode.
    screen = start_video() ? platform.set_video_mode(SCREEN_WIDTH, SCREEN_HEIGHT, 32, SDL_HWSURFACE | SDL_DOUBLEBUF)
                           : nullptr;
    if (!screen) {
        std::fprintf(stderr, "Erreur d'init du mode video: %s\n", SDL_GetError());
        return INIT_NO_VIDEO_MODE;
    }
    catch_interrupt();
    SDL_EnableKeyRepeat(500, 30);
    TTF_Init();
    font = open_game_font(FONT_SIZE);
    program_archive = open_archive(asset_archive, asset_archive_size);
    archive_source = &program_archive;
    for (const LongLivedImage& image : LONG_LIVED_IMAGES)
        *image.surface = load_image(image.entry);
    SDL_WM_SetCaption(WINDOW_CAPTION, nullptr);
    return INIT_OK;
}

void app_shutdown()
{
    // The font must be closed while SDL_ttf is still running, so this comes before TTF_Quit.
    if (font)
        TTF_CloseFont(font);
    font = nullptr;
    TTF_Quit();
    release_long_lived_images();
}

int quindora_main()
{
    if (app_init() != INIT_OK)
        return 1;
    title_screen();
    app_shutdown();
    return 0;
}
