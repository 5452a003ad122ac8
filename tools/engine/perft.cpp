// perft DEPTH: the number of move paths of DEPTH plies from the starting
// position, counted with the game's own rules. A pass is one ply; a finished
// game is one leaf.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "engine/game_state.h"
#include "engine/perft.h"

namespace {

constexpr long MAX_DEPTH = 99;

int usage()
{
    std::fprintf(stderr, "usage: perft DEPTH   (DEPTH a whole number from 0 to %ld)\n", MAX_DEPTH);
    return 2;
}

// The depth named by text, or -1 when text is not a whole number in range.
int parse_depth(const char* text)
{
    if (*text < '0' || *text > '9')
        return -1;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > MAX_DEPTH)
        return -1;
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return usage();
    int depth = parse_depth(argv[1]);
    if (depth < 0) {
        std::fprintf(stderr, "perft: bad depth \"%s\"\n", argv[1]);
        return usage();
    }
    set_starting_position();
    std::printf("%" PRIu64 "\n", perft(depth));
    return 0;
}
