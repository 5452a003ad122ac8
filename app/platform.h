// The program's whole boundary with the machine: time, events, presentation
// and the video mode. The default is SDL; tests swap in a virtual clock, a
// scripted event source and a frame recorder.
#pragma once
#include <SDL.h>

struct Platform {
    Uint32 (*get_ticks)();
    void (*delay)(Uint32 ms);
    int (*poll_event)(SDL_Event* event);
    int (*flip)(SDL_Surface* surface);
    SDL_Surface* (*set_video_mode)(int width, int height, int bpp, Uint32 flags);
};

// The platform in use; starts as sdl_platform().
extern Platform platform;

// The real thing: SDL_GetTicks, SDL_Delay, SDL_PollEvent, SDL_Flip, SDL_SetVideoMode.
Platform sdl_platform();
