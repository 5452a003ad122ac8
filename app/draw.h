// Drawing primitives. They draw into the back buffer of `screen`; the caller flips.
//
// Colours are pixel values written 0x00RRGGBB. On a screen of that format they
// are stored as they are; on any other format they are mapped to its nearest
// pixel. put_pixel, fill_rect and draw_frame touch nothing outside the screen,
// and the blits are clipped by SDL. A null surface, an image that cannot be
// converted or a text that renders to nothing draws nothing.
#pragma once
#include <SDL.h>

// Colour keys, as 0x00RRGGBB pixel values.
constexpr Uint32 TEXT_KEY = 0xE0A040;
constexpr Uint32 PIECE_KEY = 0xE00080;

// Texts wider than this many pixels are not rendered: SDL 1.2 keeps a
// surface's pitch in 16 bits, so a wider 32-bit surface would be too small
// for its own pixels.
constexpr int MAX_TEXT_WIDTH = 16383;

void put_pixel(int x, int y, Uint32 value);
void fill_rect(int x, int y, int w, int h, Uint32 value);
// Outline on rows y and y + h (columns x to x + w - 1) and on columns x and
// x + w (rows y to y + h - 1): one pixel further right and down than
// fill_rect with the same numbers, and without the corner (x + w, y + h).
void draw_frame(int x, int y, int w, int h, Uint32 value);
// Both return 1 when the image was blitted, 0 when there was nothing to draw.
int blit_keyed(SDL_Surface* dest, int x, int y, SDL_Surface* image, Uint32 key);
int blit_image(SDL_Surface* dest, int x, int y, SDL_Surface* image);
// colour is 0xRRGGBB.
void draw_text(SDL_Surface* dest, int x, int y, const char* text, int colour);

// The text rendered with `font` in colour 0xRRGGBB on a transparent
// background, owned by the caller; null without a font, for a null or empty
// text, for a text wider than MAX_TEXT_WIDTH or when SDL_ttf fails.
SDL_Surface* render_text(const char* text, int colour);
