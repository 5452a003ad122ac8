#include "app/platform.h"

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#elif defined(SDL_VIDEO_DRIVER_X11)
#include <SDL_syswm.h>
#include <poll.h>
#define QUINDORA_X11_WAIT 1
#endif

namespace {

// SDL generates key repeats only while it pumps events: while a key is down,
// a wait looks at the queue every millisecond, which keeps their 30 ms
// rhythm and takes any event within a millisecond of its arrival.
constexpr Uint32 WAIT_STEP_MS = 1;

volatile std::sig_atomic_t interrupted = 0;

// The key SDL may be repeating: the last one pressed, until it is released.
SDLKey repeating_key = SDLK_UNKNOWN;

void follow_keys(const SDL_Event& event)
{
    if (event.type == SDL_KEYDOWN)
        repeating_key = event.key.keysym.sym;
    else if (event.type == SDL_KEYUP && event.key.keysym.sym == repeating_key)
        repeating_key = SDLK_UNKNOWN;
}

// Sleeps until the display sends something or ms pass, when SDL draws on an
// X display or on Windows; 0 when it does not, having slept not at all.
int sleep_on_display(Uint32 ms)
{
#ifdef _WIN32
    // SDL's poll has just taken every message of the thread's queue; this
    // wakes for the next one.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms, QS_ALLINPUT);
    return 1;
#elif defined(QUINDORA_X11_WAIT)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return 0;
    // SDL's poll has just read every event the connection held.
    pollfd connection = {ConnectionNumber(info.info.x11.display), POLLIN, 0};
    poll(&connection, 1, int(ms));
    return 1;
#else
    (void)ms;
    return 0;
#endif
}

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
    if (!SDL_PollEvent(event))
        return 0;
    follow_keys(*event);
    return 1;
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
        const Uint32 left = timeout_ms - waited;
        if (repeating_key == SDLK_UNKNOWN && !interrupted && sleep_on_display(left))
            continue;
        SDL_Delay(left < WAIT_STEP_MS ? left : WAIT_STEP_MS);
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
