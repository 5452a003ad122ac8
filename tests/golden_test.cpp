// Every build computes what the committed golden digests say: perft, the
// computer's choices, the packer's bytes at every level and mode, and what
// the decoder makes of them. Compared entry by entry, so a failure names
// what differs. After a change meant to alter them (the packer's output
// above all), remake the file in the same commit:
//     cmake --build build --target golden_digests
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/golden/digests.h"
#include "tools/golden/golden.h"

namespace {

enum Group { PERFT, CHOICES, PACKING, UNKNOWN };

Group group_of(const std::string& name)
{
    const std::string first = name.substr(0, name.find(' '));
    if (first == "perft")
        return PERFT;
    if (first == "position" || first == "level")
        return CHOICES;
    if (first == "corpus" || first == "game" || first == "pack" || first == "unpack")
        return PACKING;
    return UNKNOWN;
}

std::vector<GoldenEntry> committed()
{
    const char* text = reinterpret_cast<const char*>(golden_digests_file);
    return golden_parse(std::string(text, text + golden_digests_file_size));
}

void compare(Group group, const std::vector<GoldenEntry>& computed)
{
    std::map<std::string, std::string> expected;
    for (const GoldenEntry& e : committed())
        if (group_of(e.name) == group)
            expected[e.name] = e.value;
    ASSERT_FALSE(expected.empty()) << "the golden digests hold no entries of this group";
    int differ = 0;
    for (const GoldenEntry& c : computed) {
        const auto it = expected.find(c.name);
        if (it == expected.end()) {
            ADD_FAILURE() << "'" << c.name << "' = '" << c.value << "' is not in the golden digests";
            ++differ;
            continue;
        }
        if (c.value != it->second) {
            ADD_FAILURE() << c.name << ": computed '" << c.value << "', the golden digests say '" << it->second << "'";
            ++differ;
        }
        expected.erase(it);
    }
    for (const auto& [name, value] : expected) {
        ADD_FAILURE() << "'" << name << "' = '" << value << "' is in the golden digests but was not computed";
        ++differ;
    }
    if (differ > 0)
        ADD_FAILURE() << differ << " entries differ. A build that computes otherwise is wrong; a change "
                      << "meant to alter them remakes the file: cmake --build build --target golden_digests";
}

TEST(Golden, TheFileIsWellFormed)
{
    std::map<std::string, int> seen;
    for (const GoldenEntry& e : committed()) {
        EXPECT_NE(group_of(e.name), UNKNOWN) << "a line of no known group: '" << e.name << " = " << e.value << "'";
        EXPECT_EQ(++seen[e.name], 1) << "'" << e.name << "' is there more than once";
    }
}

TEST(Golden, Perft)
{
    compare(PERFT, golden_perft());
}

TEST(Golden, ComputerChoices)
{
    compare(CHOICES, golden_choices());
}

TEST(Golden, PackerAndDecoder)
{
    compare(PACKING, golden_packing());
}

}  // namespace
