// Start-up, shutdown and the globals that live for the whole run.
#pragma once
#include <SDL.h>
#include <SDL_ttf.h>

constexpr int SCREEN_WIDTH = 320;
constexpr int SCREEN_HEIGHT = 240;
constexpr const char* WINDOW_CAPTION = "Quindora for Windows - v0.9";
constexpr const char* FONT_FILE = "arial.ttf";
constexpr int FONT_SIZE = 14;

// app_init's results: INIT_NO_VIDEO_MODE also when there is no display to show the game on.
enum { INIT_SDL_FAILED = 0, INIT_OK = 1, INIT_NO_VIDEO_MODE = 2 };

extern SDL_Surface* screen;
extern TTF_Font* font;  // null when "arial.ttf" could not be opened

// The nine images that live for the whole run.
extern SDL_Surface* board_background;
extern SDL_Surface* black_piece;
extern SDL_Surface* white_piece;
extern SDL_Surface* black_piece_2;
extern SDL_Surface* white_piece_2;
extern SDL_Surface* black_cursor;
extern SDL_Surface* white_cursor;
extern SDL_Surface* side_image;
extern SDL_Surface* side_image_b;

int app_init();

// Closes the font, shuts SDL_ttf down and frees the long-lived images. SDL
// itself is shut down at exit.
void app_shutdown();

// The entry point's body: start-up, the title screen and everything under
// it, shutdown. Returns 0, or 1 when start-up failed.
int quindora_main();
