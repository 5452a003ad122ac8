#include "app/screens.h"

#include "app/platform.h"

// Stand-in until the screens arrive: waits for the window to be closed.
void title_screen()
{
    SDL_Event event;
    for (;;) {
        while (platform.poll_event(&event))
            if (event.type == SDL_QUIT)
                return;
        platform.delay(10);
    }
}
void mode_menu() {}
void message_box(const char*, int) {}
void result_screen() {}
