// The screens around the game: title, mode menu, message box, result.
#pragma once

void title_screen();
void mode_menu();
void message_box(const char* text, int wait);
void result_screen();
