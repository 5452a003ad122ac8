// Packs the entries of one stream (one entry, or every entry of a solid
// archive) while tracking everything the decoder will remember: match state,
// audio predictors, table sets and their lengths.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "archive/decode/audio_predictor.h"
#include "archive/pack/lz_model.h"
#include "archive/pack/match_finder.h"
#include "archive/format/rar20_format.h"

namespace pack {

struct EncoderOptions {
    int level = 3;            // 1 fastest .. 5 smallest
    bool multimedia = false;  // let audio mode be used where it pays
};

// What the packer sent, by kind: for tests and benchmarks.
struct PackStats {
    uint64_t literals = 0;
    uint64_t repeat_last = 0;       // 256
    uint64_t recent[4] = {};        // 257..260
    uint64_t short_matches = 0;     // 261..268
    uint64_t full_matches = 0;      // 270..297
    uint64_t audio_bytes = 0;
    uint64_t table_sets = 0;        // all, the first of each entry included
    uint64_t switches = 0;          // table sets announced inside the stream (269 or 256)
    uint64_t kept_sets = 0;         // table sets sent as differences to the previous one
    uint64_t audio_sets = 0;
    uint64_t lz_after_audio = 0;    // LZ table sets that follow an audio one
};

// What the decoder holds between symbols, as far as packing depends on it.
struct DecoderModel {
    LzState lz;
    AudioState audio{};
    int current_channel = 0;
    bool audio_mode = false;
    int channel_count = 1;
    bool have_tables = false;
    uint8_t prev[rar20::MAX_TABLE_SET_SIZE] = {};  // lengths of the last table set
    int prev_size = rar20::MAX_TABLE_SET_SIZE;     // how many of them the decoder is sure to keep
    uint8_t lz_lengths[rar20::LZ_TABLE_SET_SIZE] = {};
    uint8_t audio_lengths[rar20::MAX_TABLE_SET_SIZE] = {};
};

// Fills `to` with the next `n` bytes of a stream.
using StreamReader = std::function<void(uint8_t* to, size_t n)>;
// Takes packed bytes as they are finished.
using PackedSink = std::function<void(const uint8_t* bytes, size_t n)>;

class StreamEncoder {
public:
    // `data` is the whole stream; it must outlive the encoder.
    StreamEncoder(const uint8_t* data, uint32_t size, const EncoderOptions& options);
    // The stream of `size` bytes comes through `read`, in order, as packing
    // needs it; only a window of a few MiB is held (what matches can reach,
    // and the slice being packed). Packs the same bytes as the form above.
    StreamEncoder(uint32_t size, StreamReader read, const EncoderOptions& options);
    ~StreamEncoder();

    // Packs [begin, end) of the stream as one entry, right after the
    // previous one. `continues` marks an entry that goes on from the
    // previous entry's state (solid); `more_follow` one that another solid
    // entry will follow.
    std::vector<uint8_t> encode_entry(uint32_t begin, uint32_t end, bool continues, bool more_follow);
    // The same, handing the packed bytes to `emit` a slice at a time.
    void encode_entry(uint32_t begin, uint32_t end, bool continues, bool more_follow, const PackedSink& emit);

    // Counts of everything sent so far.
    const PackStats& stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pack
