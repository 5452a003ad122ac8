#include <cstdio>

#include "tools/rar20/commands.h"

int cmd_test(int, char**)
{
    std::fprintf(stderr, "rar20: command 't' is not available yet\n");
    return EXIT_USAGE;
}
