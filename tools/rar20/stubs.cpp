/*
 * Each command here ignores its arguments, prints to standard error that it is not available and
 * returns EXIT_USAGE.
 */
#include <cstdio>

#include "tools/rar20/commands.h"

// Commands not written yet.
static int not_yet(const char* name)
{
    std::fprintf(stderr, "rar20: command '%s' is not available yet\n", name);
    return EXIT_USAGE;
}

int cmd_list(int, char**) { return not_yet("l"); }
int cmd_test(int, char**) { return not_yet("t"); }
int cmd_extract(int, char**) { return not_yet("x"); }
int cmd_add(int, char**) { return not_yet("a"); }
