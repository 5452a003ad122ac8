// Where tests find their data and the built programs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The folder of the real RAR archives (QUINDORA_TESTDATA_DIR at configure
// time), and a file in it.
std::string testdata_dir();
std::string testdata_path(const std::string& name);
// A file of the source tree, by its path from the project's root.
std::string source_path(const std::string& relative);
// Folder of the built game (its font is there).
std::string game_dir();

// The whole file, or an empty vector (and a test failure) when it can't be read.
std::vector<uint8_t> read_file(const std::string& path);

// 1 when the folder of the real archives is there. A lone clone has none:
// report_missing_testdata() then marks the running test skipped, naming the
// folder, or failed when CI=true is in the environment, so that CI never
// skips quietly.
int testdata_present();
void report_missing_testdata();

// Leaves the running test at once when the real archives are missing.
#define REQUIRE_TESTDATA()             \
    do {                               \
        if (!testdata_present()) {     \
            report_missing_testdata(); \
            return;                    \
        }                              \
    } while (0)
