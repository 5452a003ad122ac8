// The SDL_ttf calls the game makes, served by our own text layer over
// FreeType (windows/text_layer.h). Only the Windows build puts this folder on
// the include path; the Linux build uses the real SDL_ttf.
#pragma once
#include "windows/text_layer.h"

typedef text_layer::Font TTF_Font;

#define TTF_STYLE_NORMAL 0x00
#define TTF_STYLE_BOLD 0x01

inline int TTF_Init()
{
    return text_layer::init();
}

inline void TTF_Quit()
{
    text_layer::quit();
}

inline TTF_Font* TTF_OpenFont(const char* file, int point_size)
{
    return text_layer::open_font(file, point_size);
}

inline void TTF_CloseFont(TTF_Font* font)
{
    text_layer::close_font(font);
}

inline void TTF_SetFontStyle(TTF_Font* font, int style)
{
    text_layer::set_font_style(font, style);
}

inline SDL_Surface* TTF_RenderText_Blended(TTF_Font* font, const char* text, SDL_Color colour)
{
    return text_layer::render_blended(font, text, colour);
}

inline int TTF_SizeText(TTF_Font* font, const char* text, int* width, int* height)
{
    return text_layer::size_text(font, text, width, height);
}
