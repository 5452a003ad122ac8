/*
 * Wraps five SDL calls in functions of the program's own and gathers them in a table, which the
 * global `platform` holds from the start.
 */
#include "app/platform.h"

namespace {
Uint32 sdl_get_ticks() { return SDL_GetTicks(); }
void sdl_delay(Uint32 ms) { SDL_Delay(ms); }
int sdl_poll_event(SDL_Event* event) { return SDL_PollEvent(event); }
int sdl_flip(SDL_Surface* surface) { return SDL_Flip(surface); }
SDL_Surface* sdl_set_video_mode(int w, int h, int bpp, Uint32 flags)
{
    return SDL_SetVideoMode(w, h, bpp, flags);
}
}  // namespace

Platform sdl_platform()
{
    // The order must match the fields of Platform.
    return Platform{sdl_get_ticks, sdl_delay, sdl_poll_event, sdl_flip, sdl_set_video_mode};
}

Platform platform = sdl_platform();
