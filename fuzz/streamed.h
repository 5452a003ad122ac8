// A sink for the decoder that keeps only what the fuzz targets check of the
// bytes streamed to it: how many there were, and their CRC-32.
#pragma once
#include <cstdint>

#include "archive/format/crc32.h"

namespace fuzz_sink {

struct Streamed {
    uint64_t count = 0;
    uint32_t crc = 0xFFFFFFFFu;
};

inline int take(void* context, const uint8_t* bytes, uint32_t count)
{
    Streamed& s = *static_cast<Streamed*>(context);
    s.count += count;
    s.crc = crc32_update(s.crc, bytes, count);
    return 1;
}

}  // namespace fuzz_sink
