#include "archive/crc32.h"

namespace {
uint32_t crc_table[256];
}

void build_crc_table()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crc_table[i] = c;
    }
}

uint32_t crc32_update(uint32_t reg, const uint8_t* bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        reg = crc_table[(reg ^ bytes[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

uint32_t crc32_of(const uint8_t* bytes, size_t count)
{
    if (crc_table[1] == 0)
        build_crc_table();
    return ~crc32_update(0xFFFFFFFFu, bytes, count);
}
