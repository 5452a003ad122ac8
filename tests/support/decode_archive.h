// An archive in memory decoded entry by entry with a decoder of the test's
// own, with the loops it chooses: what each entry gives and the state it
// leaves, for tests that compare decoders.
#pragma once
#include <cstdint>
#include <vector>

#include "archive/decode/unpack20.h"

struct DecodedArchive {
    // For each entry with packed data that can be unpacked, in order: the
    // bytes it decoded to (at most UNP_SIZE), then the decoder's state after
    // it, field by field.
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<std::vector<uint32_t>> states;
    std::vector<uint32_t> file_crcs;  // each one's FILE_CRC
    // The window after the last entry, as far as it counts.
    std::vector<uint8_t> window;
};

DecodedArchive decode_archive(const std::vector<uint8_t>& archive, rar20::DecodeLoop loop);
