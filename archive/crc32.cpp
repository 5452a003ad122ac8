#include "archive/crc32.h"

namespace {
// crc_table[0] is the usual byte table; crc_table[k][b] is the register's
// change from byte b followed by k zero bytes, so that eight bytes are
// taken in one step (slicing by eight).
uint32_t crc_table[8][256];
}

void build_crc_table()
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crc_table[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            crc_table[k][i] = crc_table[0][crc_table[k - 1][i] & 0xFF] ^ (crc_table[k - 1][i] >> 8);
}

uint32_t crc32_update(uint32_t reg, const uint8_t* bytes, size_t count)
{
    const auto& t = crc_table;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t* b = bytes + i;
        const uint32_t lo = reg ^ (uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
                                   (uint32_t{b[3]} << 24));
        reg = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]];
    }
    for (; i < count; ++i)
        reg = t[0][(reg ^ bytes[i]) & 0xFF] ^ (reg >> 8);
    return reg;
}

uint32_t crc32_of(const uint8_t* bytes, size_t count)
{
    if (crc_table[0][1] == 0)
        build_crc_table();
    return ~crc32_update(0xFFFFFFFFu, bytes, count);
}
