/* Preloaded into the game to stand for a display that offers no usable video
   mode: SDL starts, but setting the mode fails with SDL's error set, as it
   does when the driver refuses a mode. */
#include <SDL.h>

SDL_Surface* SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags)
{
    (void)flags;
    SDL_SetError("no %dx%dx%d mode on this display", width, height, bpp);
    return NULL;
}
