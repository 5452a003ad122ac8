// A small text renderer over FreeType for builds without SDL_ttf (the Windows
// build). It offers just what the game uses: start-up and shutdown, opening a
// scalable font at a point size, the bold style, and anti-aliased rendering of
// a Latin-1 line of text onto a transparent 32-bit surface. Its metrics and
// its pixels follow SDL_ttf 2.0's blended renderer, so a text has the same
// width and height with either, and looks the same.
//
// Failures return null (or -1) and leave a message in SDL_GetError().
#pragma once
#include <SDL.h>

namespace text_layer {

constexpr int STYLE_NORMAL = 0x00;
constexpr int STYLE_BOLD = 0x01;  // the only style drawn; other bits are kept but ignored

// The widest text a surface can hold: SDL 1.2 keeps a surface's pitch in 16 bits.
constexpr int MAX_TEXT_WIDTH = 0xFFFF / 4;
// Larger sizes are refused: a glyph's bitmap grows with the square of the size.
constexpr int MAX_POINT_SIZE = 1000;

struct Font;

// Start-up and shutdown nest: the library stays up until as many quit() calls
// as init() calls. The last quit() releases every font still open; those
// fonts can then only be closed.
int init();  // 0 on success, -1 on failure
void quit();
int was_init();  // how many init() calls are not yet matched by quit()

// Opens a scalable font file at a point size, 1 to MAX_POINT_SIZE (72 dpi, so
// points are pixels).
Font* open_font(const char* file, int point_size);
void close_font(Font* font);  // null is allowed

void set_font_style(Font* font, int style);

// The size of the surface render_blended would make; 0 on success, -1 on failure.
int size_text(Font* font, const char* text, int* width, int* height);

// The text in `colour`: every pixel holds the colour, and its alpha is the
// glyphs' coverage (0 where nothing is drawn). The caller frees the surface.
SDL_Surface* render_blended(Font* font, const char* text, SDL_Color colour);

}  // namespace text_layer
