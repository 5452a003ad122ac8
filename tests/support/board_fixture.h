// Boards drawn as text, and a scripted source of random numbers, for the
// tests of the rules, the computer player and the game.
#pragma once
#include <string>
#include <utility>
#include <vector>

// Eight rows, top first, eight characters each, x from the left:
// '.' empty, 'B' black, 'W' white.
using BoardPicture = std::vector<std::string>;

// Puts the picture in `game.board` and sets both counts from it.
void set_board(const BoardPicture& rows);
// The board of `game` as a picture.
BoardPicture board_picture();
// The cells of `game.board` that hold colour.
int cells_of(int colour);

using CellList = std::vector<std::pair<int, int>>;
// The cells legal for player, x outer, y inner.
CellList legal_cells(int player);

// Feeds computer_rand from a list while it lasts, then from std::rand.
// Restores std::rand when it goes out of scope.
class ScriptedRand {
public:
    explicit ScriptedRand(std::vector<int> values);
    ~ScriptedRand();
    ScriptedRand(const ScriptedRand&) = delete;
    ScriptedRand& operator=(const ScriptedRand&) = delete;

    // Draws taken so far, from the list and beyond it.
    size_t draws() const;
};
