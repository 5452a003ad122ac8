#include "app/input.h"

#include "app/platform.h"

InputState input = {{}, {}, 1};

namespace {

// The flag of a tracked key within a set; null for any other key (the
// keypad's Enter included).
int* key_flag(KeySet& keys, SDLKey sym)
{
    switch (sym) {
    case SDLK_ESCAPE: return &keys.escape;
    case SDLK_SPACE: return &keys.space;
    case SDLK_RETURN: return &keys.enter;
    case SDLK_RIGHT: return &keys.right;
    case SDLK_LEFT: return &keys.left;
    case SDLK_DOWN: return &keys.down;
    case SDLK_UP: return &keys.up;
    default: return nullptr;
    }
}

// Updates `input` from the event taken, or from none.
void take_event(int taken, const SDL_Event& event)
{
    if (!taken) {
        input.pressed = KeySet{};
        return;
    }
    // Closing the window leaves every key flag as it was, so a confirmation
    // taken just before still counts on this pass.
    if (event.type == SDL_QUIT) {
        input.running = 0;
        return;
    }
    input.pressed = KeySet{};
    if (event.type == SDL_KEYDOWN) {
        if (int* pressed = key_flag(input.pressed, event.key.keysym.sym)) {
            *pressed = 1;
            *key_flag(input.held, event.key.keysym.sym) = 1;
        }
    } else if (event.type == SDL_KEYUP) {
        if (int* held = key_flag(input.held, event.key.keysym.sym))
            *held = 0;
    }
}

}  // namespace

void poll_input()
{
    SDL_Event event = {};
    const int taken = platform.poll_event(&event);
    take_event(taken, event);
}

void wait_input(Uint32 timeout_ms)
{
    SDL_Event event = {};
    const int taken = platform.wait_event(&event, timeout_ms);
    take_event(taken, event);
}

bool confirm_pressed()
{
    return (input.held.enter && input.pressed.enter) || (input.held.space && input.pressed.space);
}
