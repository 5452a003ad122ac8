#include "app/platform.h"

#include <csignal>

namespace {

// SDL 1.2 generates key repeats only while it pumps events: a wait that
// looks at the queue every millisecond keeps their 30 ms rhythm and takes
// any event within a millisecond of its arrival, at a small fraction of a
// core.
constexpr Uint32 WAIT_STEP_MS = 1;

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int)
{
    interrupted = 1;
}

Uint32 sdl_get_ticks() { return SDL_GetTicks(); }
void sdl_delay(Uint32 ms) { SDL_Delay(ms); }

int sdl_poll_event(SDL_Event* event)
{
    if (interrupted) {
        interrupted = 0;
        SDL_Event quit = {};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    return SDL_PollEvent(event);
}

int sdl_flip(SDL_Surface* surface) { return SDL_Flip(surface); }

SDL_Surface* sdl_set_video_mode(int w, int h, int bpp, Uint32 flags)
{
    return SDL_SetVideoMode(w, h, bpp, flags);
}

// Built on the poll in use, so that a poll swapped in alone serves waits too.
int sdl_wait_event(SDL_Event* event, Uint32 timeout_ms)
{
    const Uint32 start = SDL_GetTicks();
    for (;;) {
        if (platform.poll_event(event))
            return 1;
        const Uint32 waited = SDL_GetTicks() - start;
        if (waited >= timeout_ms)
            return 0;
        SDL_Delay(timeout_ms - waited < WAIT_STEP_MS ? timeout_ms - waited : WAIT_STEP_MS);
    }
}

}  // namespace

Platform sdl_platform()
{
    return Platform{sdl_get_ticks, sdl_delay, sdl_poll_event, sdl_flip, sdl_set_video_mode, sdl_wait_event};
}

Platform platform = sdl_platform();

void catch_interrupt()
{
#ifdef SIGINT
    // SDL's own handler, when it set one, pushes the quit event from inside
    // the signal; a flag is all a handler can safely set.
    void (*previous)(int) = std::signal(SIGINT, on_interrupt);
    if (previous == SIG_IGN)
        std::signal(SIGINT, SIG_IGN);
#endif
}
