// Drawing primitives. They draw into the back buffer of `screen`; the caller flips.
#pragma once
#include <SDL.h>

// Colour keys, as 0x00RRGGBB pixel values.
constexpr Uint32 TEXT_KEY = 0xE0A040;
constexpr Uint32 PIECE_KEY = 0xE00080;

void put_pixel(int x, int y, Uint32 value);
void fill_rect(int x, int y, int w, int h, Uint32 value);
void draw_frame(int x, int y, int w, int h, Uint32 value);
int blit_keyed(SDL_Surface* dest, int x, int y, SDL_Surface* image, Uint32 key);
int blit_image(SDL_Surface* dest, int x, int y, SDL_Surface* image);
void draw_text(SDL_Surface* dest, int x, int y, const char* text, int colour);
