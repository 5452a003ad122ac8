#include <cstdio>
#include <cstdlib>

#include "app/app.h"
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

MemArchive program_archive;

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
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        std::fprintf(stderr, "Erreur d'initialisation de SDL: %s\n", SDL_GetError());
        return INIT_SDL_FAILED;
    }
    static bool quit_registered = false;
    if (!quit_registered) {
        std::atexit(SDL_Quit);
        quit_registered = true;
    }
    screen = platform.set_video_mode(SCREEN_WIDTH, SCREEN_HEIGHT, 32, SDL_HWSURFACE | SDL_DOUBLEBUF);
    if (!screen) {
        std::fprintf(stderr, "Erreur d'init du mode video: %s\n", SDL_GetError());
        return INIT_NO_VIDEO_MODE;
    }
    SDL_EnableKeyRepeat(500, 30);
    TTF_Init();
    font = TTF_OpenFont(FONT_FILE, FONT_SIZE);
    if (font)
        TTF_SetFontStyle(font, TTF_STYLE_BOLD);
    else
        std::fprintf(stderr, "Quindora: cannot open the font \"%s\"; the game runs without its texts\n",
                     FONT_FILE);
    program_archive = open_archive(asset_archive, asset_archive_size);
    archive_source = &program_archive;
    for (const LongLivedImage& image : LONG_LIVED_IMAGES)
        *image.surface = load_image(image.entry);
    SDL_WM_SetCaption(WINDOW_CAPTION, nullptr);
    return INIT_OK;
}

void app_shutdown()
{
    if (font)
        TTF_CloseFont(font);
    font = nullptr;
    TTF_Quit();
    release_long_lived_images();
}

int quindora_main()
{
    if (app_init() != INIT_OK)
        return 0;
    title_screen();
    app_shutdown();
    return 0;
}
