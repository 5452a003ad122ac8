// The screens around the game: title, mode menu, message box, result.
//
// Each draws, flips and then polls without sleeping until it is confirmed
// (Enter or Space) or the window is closed. They call each other: the title
// screen runs the mode menu, the menu runs the games, and a game shows message
// boxes and the result screen. Every routine returns as soon as it sees the
// window closed, so the calls unwind up to the program's shutdown.
#pragma once

// Shows "titlescreen.bmp"; on confirmation runs the mode menu. Returns once
// the window has been closed.
void title_screen();
// The four modes, one highlighted (game.game_mode, which Up and Down change);
// on confirmation plays a game in that mode and comes back. Redraws on every
// pass. Returns once the window has been closed.
void mode_menu();
// The text in black in a white box with a black outline, centred across the
// screen at y = 100, over whatever the screen shows. With wait 0 it returns
// after the flip; otherwise on confirmation or when the window is closed.
void message_box(const char* text, int wait);
// The outcome from game.black_count and game.white_count; returns on
// confirmation or when the window is closed.
void result_screen();
