// Arbitrary bytes as the packed data of a run of entries, decoded one after
// the other as the entries of one extraction are.
//
// Input: a control byte, then for each entry its unpacked size (3 bytes,
// little-endian: below 64 KiB, or with the top bit set up to three windows),
// its packed size (2 bytes; the last
// entry has none and takes the rest) and its packed bytes. Control bits 0-1:
// entries - 1; bit 2: keep the output (else decode for the window only);
// bits 3-5: entries 1-3 continue the stream before them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "archive/lookup/extract.h"
#include "archive/format/rar20_format.h"
#include "archive/decode/unpack20.h"

namespace {

uint32_t take(const uint8_t*& p, const uint8_t* end, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes && p < end; ++i)
        v |= uint32_t{*p++} << (8 * i);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static std::vector<uint8_t> window(rar20::UNPACK_WINDOW_SIZE);
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    const uint32_t control = take(p, end, 1);
    const uint32_t entries = 1 + (control & 3);
    const bool keep = (control >> 2) & 1;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t size_field = take(p, end, 3);
        const uint32_t unpacked_size = (size_field & 0x800000) ? size_field % (3 * rar20::UNPACK_WINDOW_SIZE)
                                                               : size_field & 0xFFFF;
        const uint32_t left = static_cast<uint32_t>(end - p);
        uint32_t pack_size = i + 1 < entries ? take(p, end, 2) : left;
        if (pack_size > static_cast<uint32_t>(end - p))
            pack_size = static_cast<uint32_t>(end - p);
        MemArchive archive = open_archive(p, pack_size);
        begin_packed_input(&archive, pack_size);
        std::vector<uint8_t> out(keep ? unpacked_size : 0);
        uint32_t produced = 0;
        const bool solid = i > 0 && ((control >> (2 + i)) & 1);
        unpack20(window.data(), unpacked_size, solid, keep ? out.data() : nullptr, &produced);
        if (produced > unpacked_size)
            std::abort();
        p += pack_size;
    }
    return 0;
}
