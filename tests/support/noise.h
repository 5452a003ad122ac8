// Reproducible bytes that don't compress: a linear congruential generator's
// top bytes, the same on every system.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> noise_bytes(size_t n, uint32_t seed);
