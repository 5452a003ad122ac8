/*
 * Turns folders fixed at compile time into paths, reads files whole, and decides between skipping
 * and failing a test whose data folder is absent.
 */
#include "tests/support/testdata.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include <gtest/gtest.h>

std::string testdata_dir()
{
    return QUINDORA_TESTDATA_DIR;
}

std::string testdata_path(const std::string& name)
{
    return testdata_dir() + "/" + name;
}

std::string source_path(const std::string& relative)
{
    return std::string(QUINDORA_SOURCE_DIR) + "/" + relative;
}

std::string game_dir()
{
    return QUINDORA_GAME_DIR;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int testdata_present()
{
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as missing instead of
    // throwing.
    return std::filesystem::is_directory(testdata_dir(), ec) ? 1 : 0;
}

void report_missing_testdata()
{
    const std::string why = "the real test archives are missing: no folder " + testdata_dir() +
                            " (configure with -DQUINDORA_TESTDATA_DIR=FOLDER; see README.md)";
    const char* ci = std::getenv("CI");
    // The match is exact: CI=1 or CI=TRUE still skips.
    if (ci && std::strcmp(ci, "true") == 0) {
        ADD_FAILURE() << why << "; CI=true makes this a failure";
        return;
    }
    // GTEST_SKIP returns from this function only, so the calling test must return by itself.
    GTEST_SKIP() << why;
}
