#include "windows/text_layer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace text_layer {

// One glyph of a font at its size and style, in whole pixels. The pen sits at
// x 0 on the baseline; x grows to the right and y upwards.
struct Glyph {
    bool loaded = false;
    FT_UInt index = 0;
    int minx = 0;     // left edge of the ink
    int maxx = 0;     // right edge of the ink box (bold widens it)
    int maxy = 0;     // top of the ink
    int miny = 0;     // bottom of the ink
    int advance = 0;  // pen step to the next glyph
    int width = 0;    // coverage bitmap, width × rows bytes, row by row from the top
    int rows = 0;
    std::vector<Uint8> coverage;
};

struct Font {
    FT_Face face = nullptr;  // null once quit() has shut the library down
    int style = STYLE_NORMAL;
    int ascent = 0;
    int descent = 0;
    int height = 0;
    int bold_overhang = 0;  // how many pixels bold smears each glyph to the right
    bool kerning = false;
    std::array<Glyph, 256> glyphs;  // by Latin-1 code, for the current style
};

namespace {

FT_Library library = nullptr;
int init_count = 0;
std::vector<Font*> open_fonts;

// 26.6 fixed point to whole pixels.
int floor_pixels(FT_Pos v)
{
    return static_cast<int>(v >= 0 ? v / 64 : -((-v + 63) / 64));
}

int ceil_pixels(FT_Pos v)
{
    return floor_pixels(v + 63);
}

bool usable(const Font* font)
{
    if (!font) {
        SDL_SetError("Passed a NULL font");
        return false;
    }
    if (!font->face) {
        SDL_SetError("The font was released when the text library shut down");
        return false;
    }
    return true;
}

void release_face(Font* font)
{
    if (font->face)
        FT_Done_Face(font->face);
    font->face = nullptr;
}

void set_metrics(Font* font)
{
    const FT_Face face = font->face;
    const FT_Fixed scale = face->size->metrics.y_scale;
    font->ascent = ceil_pixels(FT_MulFix(face->ascender, scale));
    font->descent = ceil_pixels(FT_MulFix(face->descender, scale));
    font->height = font->ascent - font->descent + 1;  // the baseline row counts too
    font->bold_overhang = face->size->metrics.y_ppem / 10;
    font->kerning = FT_HAS_KERNING(face);
}

// Copies FreeType's rendering of the slot into the glyph's coverage, 0..255.
bool copy_bitmap(const FT_Bitmap& bitmap, int extra_width, Glyph* glyph)
{
    if ((bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) || bitmap.pitch < 0) {
        SDL_SetError("Unsupported glyph bitmap format %d", static_cast<int>(bitmap.pixel_mode));
        return false;
    }
    glyph->rows = static_cast<int>(bitmap.rows);
    glyph->width = static_cast<int>(bitmap.width) + extra_width;
    glyph->coverage.assign(static_cast<size_t>(glyph->rows) * static_cast<size_t>(glyph->width), 0);
    for (int row = 0; row < glyph->rows; ++row) {
        const unsigned char* src = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        Uint8* dst = glyph->coverage.data() + static_cast<size_t>(row) * glyph->width;
        for (unsigned col = 0; col < bitmap.width; ++col) {
            if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY)
                dst[col] = src[col];
            else
                dst[col] = (src[col / 8] & (0x80 >> (col % 8))) ? 255 : 0;
        }
    }
    return true;
}

// Bold: each pass adds every pixel's left neighbour to it, saturating, so
// strokes grow one pixel to the right per pass.
void embolden(Glyph* glyph, int passes)
{
    for (int row = 0; row < glyph->rows; ++row) {
        Uint8* line = glyph->coverage.data() + static_cast<size_t>(row) * glyph->width;
        for (int pass = 0; pass < passes; ++pass) {
            for (int col = glyph->width - 1; col > 0; --col)
                line[col] = static_cast<Uint8>(std::min(255, line[col] + line[col - 1]));
        }
    }
}

bool load_glyph(Font* font, unsigned char code, Glyph* glyph)
{
    const FT_Face face = font->face;
    glyph->index = FT_Get_Char_Index(face, code);
    if (FT_Load_Glyph(face, glyph->index, FT_LOAD_DEFAULT) != 0) {
        SDL_SetError("Couldn't load the glyph of character %u", static_cast<unsigned>(code));
        return false;
    }
    const FT_Glyph_Metrics& metrics = face->glyph->metrics;
    glyph->minx = floor_pixels(metrics.horiBearingX);
    glyph->maxx = glyph->minx + ceil_pixels(metrics.width);
    glyph->maxy = floor_pixels(metrics.horiBearingY);
    glyph->miny = glyph->maxy - ceil_pixels(metrics.height);
    glyph->advance = ceil_pixels(metrics.horiAdvance);
    if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
        SDL_SetError("Couldn't render the glyph of character %u", static_cast<unsigned>(code));
        return false;
    }
    // A face drawn bold already is not made bolder.
    const bool bold = (font->style & STYLE_BOLD) && !(face->style_flags & FT_STYLE_FLAG_BOLD);
    const int overhang = bold ? font->bold_overhang : 0;
    if (!copy_bitmap(face->glyph->bitmap, overhang, glyph))
        return false;
    if (bold) {
        embolden(glyph, overhang);
        glyph->advance += overhang;
        glyph->maxx += 2 * overhang;
    }
    glyph->loaded = true;
    return true;
}

const Glyph* find_glyph(Font* font, unsigned char code)
{
    Glyph& glyph = font->glyphs[code];
    if (!glyph.loaded && !load_glyph(font, code, &glyph)) {
        glyph = Glyph{};
        return nullptr;
    }
    return &glyph;
}

struct PlacedGlyph {
    const Glyph* glyph;
    long long pen_x;
};

struct Layout {
    std::vector<PlacedGlyph> glyphs;
    long long left = 0;   // leftmost pixel column touched, at most 0
    long long right = 0;  // one past the rightmost one
    int bottom = 0;       // lowest ink below the baseline, at most 0
};

// Places the glyphs of a line from pen position 0: each glyph's ink box and
// advance widen the line, kerning pulls pairs together. Fails on a line wider
// than a surface can be.
bool lay_out(Font* font, const char* text, Layout* layout)
{
    if (!text) {
        SDL_SetError("Passed a NULL text");
        return false;
    }
    long long pen = 0;
    FT_UInt previous = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        const Glyph* glyph = find_glyph(font, *c);
        if (!glyph)
            return false;
        if (font->kerning && previous && glyph->index) {
            FT_Vector delta;
            if (FT_Get_Kerning(font->face, previous, glyph->index, FT_KERNING_DEFAULT, &delta) == 0)
                pen += floor_pixels(delta.x);
        }
        layout->glyphs.push_back(PlacedGlyph{glyph, pen});
        layout->left = std::min(layout->left, pen + glyph->minx);
        layout->right = std::max(layout->right, pen + std::max(glyph->advance, glyph->maxx));
        layout->bottom = std::min(layout->bottom, glyph->miny);
        pen += glyph->advance;
        previous = glyph->index;
        if (layout->right - layout->left > MAX_TEXT_WIDTH) {
            SDL_SetError("Text is too wide to render (more than %d pixels)", MAX_TEXT_WIDTH);
            return false;
        }
    }
    return true;
}

// A line is as high as the font, and deeper where a glyph reaches further down.
int line_height(const Font* font, const Layout& layout)
{
    return std::max(font->height, font->ascent - layout.bottom);
}

// Puts a glyph's coverage into the alpha of the pixels under it, clipped to
// the surface. Where two glyphs overlap, their coverages are or-ed bit by bit:
// that is what SDL_ttf does, and the two renderers agree pixel for pixel.
void draw_glyph(SDL_Surface* surface, const Glyph& glyph, long long x0, int y0)
{
    for (int row = 0; row < glyph.rows; ++row) {
        const int y = y0 + row;
        if (y < 0 || y >= surface->h)
            continue;
        Uint32* line = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
        const Uint8* src = glyph.coverage.data() + static_cast<size_t>(row) * glyph.width;
        for (int col = 0; col < glyph.width; ++col) {
            const long long x = x0 + col;
            if (x < 0 || x >= surface->w)
                continue;
            line[x] |= static_cast<Uint32>(src[col]) << 24;
        }
    }
}

}  // namespace

int init()
{
    if (init_count == 0 && FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        SDL_SetError("Couldn't start FreeType");
        return -1;
    }
    ++init_count;
    return 0;
}

void quit()
{
    if (init_count == 0 || --init_count > 0)
        return;
    for (Font* font : open_fonts)
        release_face(font);
    FT_Done_FreeType(library);
    library = nullptr;
}

int was_init()
{
    return init_count;
}

Font* open_font(const char* file, int point_size)
{
    if (init_count == 0) {
        SDL_SetError("Library not initialized");
        return nullptr;
    }
    if (!file) {
        SDL_SetError("Passed a NULL font file name");
        return nullptr;
    }
    if (point_size <= 0 || point_size > MAX_POINT_SIZE) {
        SDL_SetError("Invalid point size %d (1 to %d)", point_size, MAX_POINT_SIZE);
        return nullptr;
    }
    auto* font = new Font;
    if (FT_New_Face(library, file, 0, &font->face) != 0) {
        font->face = nullptr;
        delete font;
        SDL_SetError("Couldn't open font %s", file);
        return nullptr;
    }
    if (!FT_IS_SCALABLE(font->face) ||
        FT_Set_Char_Size(font->face, 0, static_cast<FT_F26Dot6>(point_size) * 64, 0, 0) != 0) {
        release_face(font);
        delete font;
        SDL_SetError("Couldn't use font %s at %d points: not a scalable font at a usable size", file, point_size);
        return nullptr;
    }
    set_metrics(font);
    open_fonts.push_back(font);
    return font;
}

void close_font(Font* font)
{
    if (!font)
        return;
    open_fonts.erase(std::remove(open_fonts.begin(), open_fonts.end(), font), open_fonts.end());
    release_face(font);
    delete font;
}

void set_font_style(Font* font, int style)
{
    if (!font || font->style == style)
        return;
    font->style = style;
    font->glyphs = {};  // rendered for the old style
}

int size_text(Font* font, const char* text, int* width, int* height)
{
    Layout layout;
    if (!usable(font) || !lay_out(font, text, &layout))
        return -1;
    if (width)
        *width = static_cast<int>(layout.right - layout.left);
    if (height)
        *height = line_height(font, layout);
    return 0;
}

SDL_Surface* render_blended(Font* font, const char* text, SDL_Color colour)
{
    Layout layout;
    if (!usable(font) || !lay_out(font, text, &layout))
        return nullptr;
    const int width = static_cast<int>(layout.right - layout.left);
    if (width <= 0) {
        SDL_SetError("Text has zero width");
        return nullptr;
    }
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, width, line_height(font, layout), 32, 0x00FF0000,
                                                0x0000FF00, 0x000000FF, 0xFF000000);
    if (!surface)
        return nullptr;
    const Uint32 rgb = (Uint32{colour.r} << 16) | (Uint32{colour.g} << 8) | colour.b;
    for (int y = 0; y < surface->h; ++y) {
        Uint32* line = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch);
        std::fill(line, line + surface->w, rgb);
    }
    for (const PlacedGlyph& placed : layout.glyphs)
        draw_glyph(surface, *placed.glyph, placed.pen_x + placed.glyph->minx - layout.left,
                   font->ascent - placed.glyph->maxy);
    return surface;
}

}  // namespace text_layer
