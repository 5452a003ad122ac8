/*
 * Fills a vector from a wrapping 32-bit generator, stepped once before each byte.
 */
#include "tests/support/noise.h"

std::vector<uint8_t> noise_bytes(size_t n, uint32_t seed)
{
    std::vector<uint8_t> b(n);
    for (auto& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    return b;
}
