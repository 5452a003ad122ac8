// The game's pictures: a RAR 2.0 archive linked into the program.
#pragma once
#include <cstdint>

extern const uint8_t asset_archive[];
extern const uint32_t asset_archive_size;
