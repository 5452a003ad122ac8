#include <cstdio>

#include "tools/rar20/commands.h"

int cmd_add(int, char**)
{
    std::fprintf(stderr, "rar20: command 'a' is not available yet\n");
    return EXIT_USAGE;
}
