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
    // Takes one event as poll_event does, sleeping until one arrives or
    // timeout_ms have passed; 0 when none came.
    int (*wait_event)(SDL_Event* event, Uint32 timeout_ms);
};

// The platform in use; starts as sdl_platform().
extern Platform platform;

// The real thing: SDL_GetTicks, SDL_Delay, SDL_PollEvent, SDL_Flip,
// SDL_SetVideoMode, and a wait made of polls and short sleeps.
Platform sdl_platform();

// From now on an interrupt (Ctrl-C in the terminal) reaches the program as a
// close of the window: the next poll takes it, after the events before it.
// Left alone when the interrupt was ignored when the program started.
void catch_interrupt();
