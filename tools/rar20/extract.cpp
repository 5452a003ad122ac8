#include <cstdio>

#include "tools/rar20/commands.h"

int cmd_extract(int, char**)
{
    std::fprintf(stderr, "rar20: command 'x' is not available yet\n");
    return EXIT_USAGE;
}
