#include <cstdio>

#include "tools/rar20/commands.h"

int cmd_list(int, char**)
{
    std::fprintf(stderr, "rar20: command 'l' is not available yet\n");
    return EXIT_USAGE;
}
