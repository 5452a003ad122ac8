// Keyboard and window state, updated from at most one event per poll.
#pragma once
#include <SDL.h>

struct KeySet {
    int escape;
    int space;
    int enter;
    int right;
    int left;
    int down;
    int up;
};

struct InputState {
    KeySet pressed;  // set only by the poll that took the key's key-down
    KeySet held;     // from a key's key-down to its key-up
    int running;     // 0 once the window has been closed
};

extern InputState input;

// Takes at most one pending event and updates `input`. Never waits.
void poll_input();

// The same, but sleeps until an event arrives or timeout_ms have passed: for
// screens that have nothing to do until something happens.
void wait_input(Uint32 timeout_ms);

// How long a waiting screen sleeps at most before it looks at its state again.
constexpr Uint32 IDLE_WAIT_MS = 10;

// Enter or Space was just pressed (held and pressed).
bool confirm_pressed();
