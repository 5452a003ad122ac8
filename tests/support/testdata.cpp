#include "tests/support/testdata.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

std::string testdata_path(const std::string& name)
{
    return std::string(QUINDORA_TESTDATA_DIR) + "/" + name;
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
