// Arbitrary bytes as the packed data of a run of entries, decoded one after
// the other as the entries of one extraction are.
//
// Input: a control byte, then for each entry its unpacked size (3 bytes,
// little-endian: below 64 KiB, or with the top bit set up to three windows),
// its packed size (2 bytes; the last
// entry has none and takes the rest) and its packed bytes. Control bits 0-1:
// entries - 1; bit 2: keep the output (else decode for the window only);
// bits 3-5: entries 1-3 continue the stream before them.
//
// The same entries also go through a decoder of the fuzzer's own that runs
// the plain steps alone: the game's decoder, with its fast loops, must give
// the same bytes and leave the same state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/decode/unpack20.h"
#include "archive/decode/unpack20_state.h"
#include "archive/format/rar20_format.h"
#include "archive/lookup/extract.h"

namespace {

struct Bounded {
    uint8_t* block;
    uint32_t capacity;
    uint32_t produced;
};

int append(void* context, const uint8_t* bytes, uint32_t count)
{
    Bounded& b = *static_cast<Bounded*>(context);
    if (count > b.capacity - b.produced)
        return 0;
    std::memcpy(b.block + b.produced, bytes, count);
    b.produced += count;
    return 1;
}

uint32_t read_from(void* context, uint8_t* dst, uint32_t n)
{
    MemArchive& a = *static_cast<MemArchive*>(context);
    const uint32_t left = a.size - a.pos;
    return read_bytes(&a, dst, n < left ? n : left);
}

bool same_state(const rar20::UnpackState& a, const rar20::UnpackState& b)
{
    return a.in_pos == b.in_pos && a.in_bit == b.in_bit && a.read_top == b.read_top && a.win_pos == b.win_pos &&
           a.flush_pos == b.flush_pos && a.remaining == b.remaining && a.window_filled == b.window_filled &&
           std::memcmp(a.recent_distances, b.recent_distances, sizeof a.recent_distances) == 0 &&
           a.recent_index == b.recent_index && a.last_distance == b.last_distance &&
           a.last_length == b.last_length && a.audio_mode == b.audio_mode && a.channel_count == b.channel_count &&
           a.current_channel == b.current_channel && a.audio.channel_delta == b.audio.channel_delta &&
           std::memcmp(a.prev_lengths, b.prev_lengths, sizeof a.prev_lengths) == 0;
}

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
    static std::vector<uint8_t> plain_window(rar20::UNPACK_WINDOW_SIZE);
    static const std::unique_ptr<rar20::UnpackState> plain = [] {
        auto d = std::make_unique<rar20::UnpackState>();
        d->loop = rar20::DecodeLoop::PLAIN;
        return d;
    }();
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
        MemArchive again = open_archive(p, pack_size);
        plain->source = {read_from, &again};
        std::vector<uint8_t> plain_out(keep ? unpacked_size : 0);
        Bounded b{plain_out.data(), unpacked_size, 0};
        const UnpackSink sink{append, &b};
        rar20::decode_entry(*plain, plain_window.data(), unpacked_size, solid, keep ? &sink : nullptr);
        if (b.produced != produced || plain_out != out || !same_state(*plain, rar20::unpack_state()))
            std::abort();  // the fast loops and the plain steps disagree
        p += pack_size;
    }
    return 0;
}
