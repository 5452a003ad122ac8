/*
 * Computes expected pictures and text measures from the game's own archive and font. entry_image
 * turns an archive picture into 0xRRGGBB values, and Canvas paints such pictures, rectangles and
 * text into picture_ in call order, later calls covering earlier ones. Problems with the font or
 * an entry are reported as test failures and leave a default or unchanged result, so the test goes
 * on.
 */
#include "tests/support/frames.h"

#include <SDL_ttf.h>

#include <algorithm>

#include "archive/lookup/image.h"
#include "assets/asset_archive.h"

namespace harness {

namespace {

// Reads one pixel of any depth as 0xRRGGBB. SDL_GetRGB resolves palettes and channel masks, so
// surfaces of different formats can be compared; alpha is dropped.
Uint32 rgb_of(const SDL_Surface* surface, int x, int y)
{
    const Uint8* p = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch +
                     x * surface->format->BytesPerPixel;
    Uint32 raw = 0;
    switch (surface->format->BytesPerPixel) {
    case 1: raw = *p; break;
    case 2: raw = *reinterpret_cast<const Uint16*>(p); break;
    // Three-byte pixels have no integer type to read them with, so the value is put together in
    // the machine's byte order, as the format's masks expect.
    case 3:
        raw = SDL_BYTEORDER == SDL_LIL_ENDIAN ? Uint32(p[0] | p[1] << 8 | p[2] << 16)
                                              : Uint32(p[2] | p[1] << 8 | p[0] << 16);
        break;
    default: raw = *reinterpret_cast<const Uint32*>(p); break;
    }
    Uint8 r, g, b;
    SDL_GetRGB(raw, surface->format, &r, &g, &b);
    return Uint32(r) << 16 | Uint32(g) << 8 | b;
}

// Runs with SDL_ttf and the game's font open, balancing its own TTF_Init.
template <typename Use>
void with_font(Use use)
{
    // SDL_ttf counts its initialisations, so the TTF_Quit below does not shut it down for a caller
    // that had it running. A failed start returns without that call.
    if (TTF_Init() < 0) {
        ADD_FAILURE() << "SDL_ttf does not start: " << SDL_GetError();
        return;
    }
    TTF_Font* font = TTF_OpenFont("arial.ttf", 14);
    if (font) {
        TTF_SetFontStyle(font, TTF_STYLE_BOLD);
        use(font);
        TTF_CloseFont(font);
    } else {
        ADD_FAILURE() << "cannot open arial.ttf: tests run in the game's folder";
    }
    TTF_Quit();
}

}  // namespace

EntryImage entry_image(const char* entry)
{
    // A private cursor, so that a run's own archive source is left as it was.
    MemArchive archive = open_archive(asset_archive, asset_archive_size);
    MemArchive* saved = archive_source;
    // load_image takes its archive from this global, so it is swapped for the one call and put
    // back before any return.
    archive_source = &archive;
    SDL_Surface* surface = load_image(entry);
    archive_source = saved;
    EntryImage image;
    if (!surface) {
        ADD_FAILURE() << "the archive has no picture " << entry;
        return image;
    }
    image.w = surface->w;
    image.h = surface->h;
    image.pixels.resize(std::size_t(image.w) * image.h);
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x)
            image.pixels[std::size_t(y) * image.w + x] = rgb_of(surface, x, y);
    SDL_FreeSurface(surface);
    return image;
}

TextSize text_size(const char* text)
{
    TextSize size;
    with_font([&](TTF_Font* font) {
        if (TTF_SizeText(font, text, &size.w, &size.h) < 0)
            size = TextSize{};
    });
    return size;
}

// Tries n copies of one character followed by m of another until the width fits exactly. The
// found.empty() tests end all four loops at the first hit, so the same font gives the same text
// each time.
std::string text_of_width(int width)
{
    std::string found;
    with_font([&](TTF_Font* font) {
        for (char first = 'a'; first <= 'z' && found.empty(); ++first) {
            for (char second = '!'; second <= '~' && found.empty(); ++second) {
                for (std::size_t n = 1; n <= 80 && found.empty(); ++n) {
                    for (std::size_t m = 0; m <= 8 && found.empty(); ++m) {
                        std::string text = std::string(n, first) + std::string(m, second);
                        int w = 0;
                        if (TTF_SizeText(font, text.c_str(), &w, nullptr) == 0 && w == width)
                            found = text;
                        // More copies of the second character would only widen the text, so the
                        // search moves on to the next n.
                        if (w > width)
                            break;
                    }
                }
            }
        }
    });
    if (found.empty())
        ADD_FAILURE() << "no text of two characters is " << width << " pixels wide";
    return found;
}

Canvas& Canvas::copy(const char* entry, int x, int y, bool keyed, Uint32 key)
{
    EntryImage image = entry_image(entry);
    for (int row = 0; row < image.h; ++row) {
        for (int column = 0; column < image.w; ++column) {
            // The key is compared as 0xRRGGBB, after conversion, whatever the depth of the stored
            // picture.
            const Uint32 value = image.at(column, row);
            if (!keyed || value != key)
                pixel(x + column, y + row, value);
        }
    }
    return *this;
}

Canvas& Canvas::image(const char* entry, int x, int y)
{
    return copy(entry, x, y, false, 0);
}

Canvas& Canvas::keyed(const char* entry, int x, int y, Uint32 key)
{
    return copy(entry, x, y, true, key);
}

Canvas& Canvas::fill(int x, int y, int w, int h, Uint32 value)
{
    for (int row = y; row < y + h; ++row)
        for (int column = x; column < x + w; ++column)
            pixel(column, row, value);
    return *this;
}

// Drops points outside the canvas, so copy() and fill() can take positions partly or wholly off
// it, negative ones included.
Canvas& Canvas::pixel(int x, int y, Uint32 value)
{
    if (x >= 0 && y >= 0 && x < WIDTH && y < HEIGHT)
        picture_.set(x, y, value);
    return *this;
}

Canvas& Canvas::text(int x, int y, const char* text, Uint32 colour)
{
    with_font([&](TTF_Font* font) {
        // Splits 0xRRGGBB by narrowing: 0x123456 gives 0x12, 0x34 and 0x56.
        SDL_Color ink = {Uint8(colour >> 16), Uint8(colour >> 8), Uint8(colour), 0};
        SDL_Surface* rendered = TTF_RenderText_Blended(font, text, ink);
        if (!rendered) {
            ADD_FAILURE() << "SDL_ttf renders nothing for \"" << text << "\"";
            return;
        }
        // SDL's own blend over a surface that shares the canvas' pixels.
        SDL_Surface* target = SDL_CreateRGBSurfaceFrom(picture_.pixels.data(), WIDTH, HEIGHT, 32,
                                                       WIDTH * 4, 0xFF0000, 0x00FF00, 0x0000FF, 0);
        SDL_Rect at = {Sint16(x), Sint16(y), 0, 0};
        SDL_BlitSurface(rendered, nullptr, target, &at);
        // Frees only the surface's header: SDL leaves pixels passed to SDL_CreateRGBSurfaceFrom to
        // their owner, here picture_.
        SDL_FreeSurface(target);
        SDL_FreeSurface(rendered);
        // The top byte belongs to no channel and the blit may leave anything in it, so it is
        // cleared to keep values comparable as plain 0xRRGGBB.
        for (Uint32& value : picture_.pixels)
            value &= 0xFFFFFF;
    });
    return *this;
}

}  // namespace harness
