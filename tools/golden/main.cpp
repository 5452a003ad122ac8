// golden [FILE]: computes the golden digests and writes them to FILE (the
// golden_digests target gives tests/golden/digests.txt), or to the standard
// output.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/golden/golden.h"

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: golden [FILE]\n");
        return 2;
    }
    const std::string text = golden_text(golden_all());
    if (argc == 1) {
        std::cout << text;
        return std::cout ? 0 : 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "golden: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
