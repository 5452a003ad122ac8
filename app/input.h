// Keyboard and window state, updated from at most one event per poll.
#pragma once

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

// Enter or Space was just pressed (held and pressed).
bool confirm_pressed();
