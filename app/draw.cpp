/*
 * Turns 0x00RRGGBB values into pixels of the target's format and draws points, rectangles,
 * outlines, images and text. Single pixels and outlines pass through one bounds check before
 * anything is stored, fill_rect clips its own area, and images and text end in blit_whole. Sums of
 * coordinates and sizes are taken in 64 bits, so extreme arguments cannot overflow.
 */
#include "app/draw.h"

#include <algorithm>
#include <cstring>

#include "app/app.h"

namespace {

// In this layout the value already is the pixel, so format_pixel can hand it back without mapping.
bool is_xrgb(const SDL_PixelFormat* format)
{
    return format->BytesPerPixel == 4 && format->Rmask == 0xFF0000 && format->Gmask == 0x00FF00 &&
           format->Bmask == 0x0000FF;
}

// A 0x00RRGGBB value as a pixel of the given format.
Uint32 format_pixel(SDL_PixelFormat* format, Uint32 value)
{
    if (is_xrgb(format))
        return value;
    return SDL_MapRGB(format, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

bool on_screen(long long x, long long y)
{
    return screen && x >= 0 && y >= 0 && x < screen->w && y < screen->h;
}

// Expects coordinates that on_screen has accepted. Depths other than 4 bytes go through a 1x1
// fill, which leaves the packing of the pixel to SDL.
void store_pixel(int x, int y, Uint32 pixel)
{
    if (screen->format->BytesPerPixel != 4) {
        SDL_Rect one = {Sint16(x), Sint16(y), 1, 1};
        SDL_FillRect(screen, &one, pixel);
        return;
    }
    if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) < 0)
        return;
    // pitch counts bytes and may exceed 4 * w, so the row is found through it and not through the
    // width.
    Uint8* row = static_cast<Uint8*>(screen->pixels) + y * screen->pitch;
    std::memcpy(row + 4 * x, &pixel, sizeof pixel);
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);
}

void put_pixel_at(long long x, long long y, Uint32 value)
{
    if (on_screen(x, y))
        store_pixel(int(x), int(y), format_pixel(screen->format, value));
}

bool fits_sint16(int v) { return v >= -32768 && v <= 32767; }

// Blits the whole image with its top-left corner at (x, y); SDL clips.
int blit_whole(SDL_Surface* dest, int x, int y, SDL_Surface* image)
{
    if (!dest || !image)
        return 0;
    // A corner beyond SDL's 16-bit coordinates is far off any screen.
    if (!fits_sint16(x) || !fits_sint16(y))
        return 1;
    // SDL ignores the width and height given here and writes the clipped rectangle back, which is
    // why a local copy is passed.
    SDL_Rect at = {Sint16(x), Sint16(y), 0, 0};
    SDL_BlitSurface(image, nullptr, dest, &at);
    return 1;
}

}  // namespace

void put_pixel(int x, int y, Uint32 value)
{
    put_pixel_at(x, y, value);
}

void fill_rect(int x, int y, int w, int h, Uint32 value)
{
    if (!screen || w <= 0 || h <= 0)
        return;
    // With x = -5 and w = 20 this gives left 0 and right 15, so 15 columns are filled.
    long long left = std::max<long long>(x, 0);
    long long top = std::max<long long>(y, 0);
    long long right = std::min<long long>(static_cast<long long>(x) + w, screen->w);
    long long bottom = std::min<long long>(static_cast<long long>(y) + h, screen->h);
    // Off-screen areas must stop here: a negative difference would wrap to a huge Uint16 width or
    // height below.
    if (left >= right || top >= bottom)
        return;
    SDL_Rect area = {Sint16(left), Sint16(top), Uint16(right - left), Uint16(bottom - top)};
    SDL_FillRect(screen, &area, format_pixel(screen->format, value));
}

void draw_frame(int x, int y, int w, int h, Uint32 value)
{
    if (!screen)
        return;
    const long long x0 = x, y0 = y;
    // Only the part of each edge that lies on the screen is walked.
    const long long first_column = std::max<long long>(x0, 0);
    const long long end_column = std::min<long long>(x0 + w, screen->w);
    for (long long column = first_column; column < end_column; ++column) {
        // Either row may lie off the screen; put_pixel_at drops those pixels.
        put_pixel_at(column, y0, value);
        put_pixel_at(column, y0 + h, value);
    }
    const long long first_row = std::max<long long>(y0, 0);
    const long long end_row = std::min<long long>(y0 + h, screen->h);
    for (long long row = first_row; row < end_row; ++row) {
        put_pixel_at(x0, row, value);
        put_pixel_at(x0 + w, row, value);
    }
}

int blit_keyed(SDL_Surface* dest, int x, int y, SDL_Surface* image, Uint32 key)
{
    // SDL_DisplayFormat itself crashes when no video mode is set.
    if (!dest || !image || !SDL_GetVideoSurface())
        return 0;
    // The key is compared with pixels of the screen's format.
    SDL_Surface* copy = SDL_DisplayFormat(image);
    if (!copy)
        return 0;
    // The key goes on the converted copy, so the caller's image keeps its own settings. It is
    // mapped through the copy's format because the blit compares it with the copy's pixels.
    SDL_SetColorKey(copy, SDL_SRCCOLORKEY, format_pixel(copy->format, key));
    int result = blit_whole(dest, x, y, copy);
    SDL_FreeSurface(copy);
    return result;
}

int blit_image(SDL_Surface* dest, int x, int y, SDL_Surface* image)
{
    return blit_whole(dest, x, y, image);
}

void draw_text(SDL_Surface* dest, int x, int y, const char* text, int colour)
{
    SDL_Surface* rendered = render_text(text, colour);
    // rendered may be null: blit_whole then draws nothing, and SDL_FreeSurface ignores null.
    blit_whole(dest, x, y, rendered);
    SDL_FreeSurface(rendered);
}

SDL_Surface* render_text(const char* text, int colour)
{
    if (!font || !text || !*text)
        return nullptr;
    int width = 0;
    // The width is measured first, so a text that is too wide is turned away before a surface is
    // made for it.
    if (TTF_SizeText(font, text, &width, nullptr) < 0 || width <= 0 || width > MAX_TEXT_WIDTH)
        return nullptr;
    SDL_Color ink = {Uint8((colour >> 16) & 0xFF), Uint8((colour >> 8) & 0xFF), Uint8(colour & 0xFF), 0};
    return TTF_RenderText_Blended(font, text, ink);
}
