// Golden digests: what every build of the game must compute alike, whatever
// the compiler, its optimisation level or the platform. The generator writes
// them to tests/golden/digests.txt; golden_test recomputes them and compares.
// Everything here is plain, portable C++ over data made in code: no files,
// no clock, no std::rand.
#pragma once
#include <string>
#include <vector>

struct GoldenEntry {
    std::string name;   // unique; never holds " = "
    std::string value;
};

// Perft from the starting position, depths 1 to 8.
std::vector<GoldenEntry> golden_perft();
// A fixed table of positions, then the cell each level (1, 2, 3) plays in
// each of them under scripted random numbers, with the number of draws.
std::vector<GoldenEntry> golden_choices();
// The corpus, the bytes the packer writes from it at every level and mode,
// and a digest of what the decoder unpacks from those bytes.
std::vector<GoldenEntry> golden_packing();

// The three groups, in the order of the file.
std::vector<GoldenEntry> golden_all();

// The file's text: a header of comments, then one "name = value" line per entry.
std::string golden_text(const std::vector<GoldenEntry>& entries);
// Reads that text back. Comment ('#') and blank lines are skipped; a line
// without " = " gives an entry with an empty name and the line as value.
std::vector<GoldenEntry> golden_parse(const std::string& text);
