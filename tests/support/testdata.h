// Where tests find their data and the built programs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A file of the shared folder of real RAR archives.
std::string testdata_path(const std::string& name);
// A file of the source tree, by its path from the project's root.
std::string source_path(const std::string& relative);
// Folder of the built game (its font is there).
std::string game_dir();

// The whole file, or an empty vector (and a test failure) when it can't be read.
std::vector<uint8_t> read_file(const std::string& path);
