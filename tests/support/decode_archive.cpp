/*
 * Decodes the packed entries of an in-memory archive with one decoder and records what each leaves
 * behind. walk_archive finds the entries; for each, read_from feeds the packed bytes to
 * decode_entry, collect takes the output, and state_of flattens the decoder into numbers. The
 * decoder and window live through the whole walk, because a solid entry builds on the ones before
 * it.
 */
#include "tests/support/decode_archive.h"

#include <memory>

#include "archive/read/reader.h"
#include "archive/decode/unpack20_state.h"

namespace {

struct Collected {
    std::vector<uint8_t>* bytes;
    uint32_t limit;
};

// Takes a chunk whole or refuses it with 0. As the collected size never passes the limit, the
// subtraction cannot wrap.
int collect(void* context, const uint8_t* bytes, uint32_t count)
{
    Collected& c = *static_cast<Collected*>(context);
    if (count > c.limit - c.bytes->size())
        return 0;
    c.bytes->insert(c.bytes->end(), bytes, bytes + count);
    return 1;
}

// Asks for no more than is left, so near the end a read comes back short, and at the end it asks
// for 0 bytes.
uint32_t read_from(void* context, uint8_t* dst, uint32_t n)
{
    MemArchive& packed = *static_cast<MemArchive*>(context);
    const uint32_t left = packed.size - packed.pos;
    return read_bytes(&packed, dst, n < left ? n : left);
}

// Every field that decides what the decoder does next.
std::vector<uint32_t> state_of(const rar20::UnpackState& st)
{
    std::vector<uint32_t> v = {static_cast<uint32_t>(st.in_pos),
                               static_cast<uint32_t>(st.in_bit),
                               static_cast<uint32_t>(st.read_top),
                               static_cast<uint32_t>(st.input_end),
                               st.win_pos,
                               st.flush_pos,
                               static_cast<uint32_t>(st.remaining),
                               st.window_filled,
                               st.recent_index,
                               st.last_distance,
                               st.last_length,
                               st.audio_mode,
                               st.channel_count,
                               st.current_channel,
                               static_cast<uint32_t>(st.audio.channel_delta)};
    // The order of the fields is fixed, so the same index means the same field in two runs. Signed
    // values wrap to unsigned, which does not disturb a comparison for equality.
    v.insert(v.end(), st.recent_distances, st.recent_distances + 4);
    // sizeof stands in for the element count here and for the record arrays below, which holds
    // only for one-byte elements.
    v.insert(v.end(), st.prev_lengths, st.prev_lengths + sizeof st.prev_lengths);
    for (const ChannelState& c : st.audio.channels) {
        v.insert(v.end(), c.weight, c.weight + 5);
        v.insert(v.end(), c.history, c.history + 4);
        v.insert(v.end(), c.error_sum, c.error_sum + 11);
        v.insert(v.end(), {static_cast<uint32_t>(c.last_delta), c.byte_count, static_cast<uint32_t>(c.last_value),
                           c.summed});
        v.insert(v.end(), c.record_symbol, c.record_symbol + sizeof c.record_symbol);
        v.insert(v.end(), c.record_cross, c.record_cross + sizeof c.record_cross);
        v.insert(v.end(), c.record_d1, c.record_d1 + sizeof c.record_d1);
    }
    return v;
}

}  // namespace

DecodedArchive decode_archive(const std::vector<uint8_t>& archive, rar20::DecodeLoop loop)
{
    DecodedArchive out;
    out.window.assign(rar20::UNPACK_WINDOW_SIZE, 0);
    auto decoder = std::make_unique<rar20::UnpackState>();
    decoder->loop = loop;
    MemArchive source = open_archive(archive.data(), static_cast<uint32_t>(archive.size()));
    bool started = false;
    walk_archive(&source, false, [&](const ReaderEntry& w, const std::vector<uint8_t>&) {
        const ArchiveEntry& e = w.header;
        if (w.is_directory || e.METHOD == METHOD_STORE || check_unpackable(e, true) != ArchiveError::NONE)
            return;
        // The walk stands on the entry's packed data, which may run past the archive's end.
        const uint32_t left = source.size - source.pos;
        // A cursor of its own over the packed bytes, cut at the archive's end; decoding through it
        // leaves the walk's position in source alone.
        MemArchive packed = open_archive(archive.data() + source.pos, e.PACK_SIZE < left ? e.PACK_SIZE : left);
        // Set anew for each entry, because packed lives only as long as this call.
        decoder->source = {read_from, &packed};
        out.bytes.emplace_back();
        out.file_crcs.push_back(e.FILE_CRC);
        // Points into out.bytes, so nothing may be added to that vector until decode_entry has
        // returned.
        Collected c{&out.bytes.back(), e.UNP_SIZE};
        const UnpackSink sink{collect, &c};
        // The first entry decoded is started fresh even if it is flagged solid, since there is no
        // earlier state to continue. Skipped entries do not count as a start.
        rar20::decode_entry(*decoder, out.window.data(), e.UNP_SIZE, started && (e.HEAD_FLAGS & ENTRY_SOLID), &sink);
        started = true;
        out.states.push_back(state_of(*decoder));
    });
    // Until the window has been filled once, what lies at and after the
    // write position is never read (the fast loops write scratch there).
    if (!decoder->window_filled)
        out.window.resize(decoder->win_pos);
    return out;
}
