// The RAR 2.0 decoder's state and its inner steps, for the decoder itself and
// for tests that drive the bit input and the decode tables directly.
#pragma once
#include <cstdint>

#include "archive/decode/audio_predictor.h"
#include "archive/format/rar20_format.h"
#include "archive/decode/unpack20.h"

namespace rar20 {

// Input buffer. A refill keeps the last INPUT_KEEP bytes, moving them to the
// front, and reads INPUT_REFILL_SIZE new bytes behind them.
constexpr int32_t INPUT_BUFFER_SIZE = 8192;
constexpr int32_t INPUT_KEEP = 32;
constexpr int32_t INPUT_REFILL_SIZE = INPUT_BUFFER_SIZE - INPUT_KEEP;  // 8160
// Zero bytes behind the buffer, never filled: the decoder loads 8 bytes at a
// time, up to 8 bytes ahead of in_pos, where the format looks at no more than 3.
constexpr int32_t INPUT_PADDING = 16;

// Refill thresholds, each tested before the read it guards. A main-loop
// symbol takes at most 51 bits (15 + 5 + 15 + 16), a table-set header 80 bits
// and a length symbol 22 bits (15 + 7); with these thresholds every 3-byte
// look-ahead stays inside the 8192 bytes, and in_pos is always within
// 8160..8191 when a refill happens.
constexpr int32_t REFILL_MAIN_LOOP = 8162;
constexpr int32_t REFILL_TABLE_SET = 8167;
constexpr int32_t REFILL_LENGTH_SYMBOL = 8187;
// The last look-ahead of a symbol starts after at most 7 + 35 bits (main loop)
// or 7 + 15 bits (length symbol) and reads 3 bytes.
static_assert(REFILL_MAIN_LOOP + (7 + 35) / 8 + 2 < INPUT_BUFFER_SIZE, "main-loop look-ahead");
static_assert(REFILL_LENGTH_SYMBOL + (7 + 15) / 8 + 2 < INPUT_BUFFER_SIZE, "table-set look-ahead");
static_assert(REFILL_MAIN_LOOP + 1 >= INPUT_REFILL_SIZE, "a refill finds in_pos in the kept tail");

// Fewer free window bytes than this ahead of the write position make the
// main loop hand out the pending bytes first; one symbol writes at most 260.
constexpr uint32_t FLUSH_MARGIN = 270;
constexpr uint32_t MAX_SYMBOL_OUTPUT = 260;
static_assert(MAX_SYMBOL_OUTPUT < FLUSH_MARGIN, "a symbol never overwrites pending bytes");

// Codes up to this many bits decode with one lookup; longer ones search the
// limits. The LZ tables' action words (below) look up more bits for the
// literal table, whose codes are the longest and the most used, and fewer
// for the distance and repeat-length tables, whose codes are short.
constexpr int DECODE_LOOKUP_BITS = 10;
constexpr int LITERAL_LOOKUP_BITS = 11;
constexpr int SMALL_LOOKUP_BITS = 8;

// A canonical Huffman code ready for decoding.
struct DecodeTable {
    uint32_t symbol_count;
    // limit[L]: one past the last code of length L, left-aligned in 16 bits,
    // capped at 0xFFFF; limit[0] = 0. Never decreasing in L.
    uint32_t limit[16];
    // first_index[L]: position in `symbols` of the first symbol of length L.
    uint32_t first_index[16];
    // Symbols in canonical order. Slots the current lengths leave unfilled keep
    // what they held before: a bad code can select them.
    uint16_t symbols[LITERAL_SYMBOLS];
    // By the next DECODE_LOOKUP_BITS bits of input: (symbol << 6) | length
    // for codes that short, 0 where the code is longer. The length sits
    // alone in the low 6 bits, so a 64-bit shift by the whole entry skips it.
    uint16_t lookup[1 << DECODE_LOOKUP_BITS];
};
constexpr int LOOKUP_SYMBOL_SHIFT = 6;
constexpr uint32_t LOOKUP_LENGTH_MASK = (1u << LOOKUP_SYMBOL_SHIFT) - 1;
static_assert(LITERAL_SYMBOLS >= AUDIO_SYMBOLS && LITERAL_SYMBOLS >= DISTANCE_SYMBOLS,
              "symbols[] holds the largest alphabet");
static_assert(LITERAL_SYMBOLS < (1 << (16 - LOOKUP_SYMBOL_SHIFT)) && MAX_CODE_LENGTH <= LOOKUP_LENGTH_MASK,
              "lookup entries pack into 16 bits");

// The audio fast loop decodes the symbols of channels c and c + 1 (c = 0,
// 2) in pairs: by the next AUDIO_PAIR_BITS bits of input, both codes'
// length | (channel c's symbol << 8) | (channel c + 1's symbol << 16) where
// both codes fit in those bits, 0 where they don't or either symbol is the
// table-set symbol.
constexpr int AUDIO_PAIR_BITS = 10;
constexpr int AUDIO_PAIR_TABLES = 2;

// The LZ fast loop reads the LZ tables through action words: by the next
// LITERAL_LOOKUP_BITS bits of input (SMALL_LOOKUP_BITS for the distance and
// repeat-length tables), what the code there asks for, so that one
// lookup tells the loop what to do next. Bits 0-5 hold how many bits the
// symbol takes, its code and the extra bits after it (the whole word is 0
// where the code is longer: look its symbol up the long way), bits 6-10 how
// many of them are extra bits, the bits from 11 on the value the extra bits
// are added to (literal byte, length or distance base), and in the literal
// table's words the top 3 bits the kind of symbol.
constexpr int ACTION_EXTRA_SHIFT = 6;
constexpr int ACTION_VALUE_SHIFT = 11;
constexpr int ACTION_KIND_SHIFT = 29;
enum ActionKind : uint32_t {
    KIND_LITERAL,  // 0..255: the byte
    KIND_MATCH,    // 270..297: length base + 3, a distance symbol follows
    KIND_SHORT,    // 261..268: short distance base + 1, length 2
    KIND_RECENT,   // 257..260: the ring slot's age, a length symbol follows
    KIND_REPEAT,   // 256
    KIND_TABLES,   // 269
};

// A decoder's state record. It outlives entries and calls; an entry
// without ENTRY_SOLID resets the parts listed at entry start. All zero is a
// decoder at rest, with no source and the widest loops.
struct UnpackState {

    // Bit input. in_pos is the index of the byte holding the next unread bit,
    // in_bit (0..7) the bits of that byte already used, most significant
    // first. read_top counts the valid bytes after the last fill; an empty
    // refill sets it to in_pos, as the format's reader does.
    uint8_t in_buf[INPUT_BUFFER_SIZE + INPUT_PADDING];
    int32_t in_pos;
    int32_t in_bit;
    int32_t read_top;
    // One past the last byte the source put into in_buf (moved along by
    // refills). A well-formed stream never reads past it; the main loop stops
    // once in_pos has gone beyond it, so every entry ends on any input.
    int32_t input_end;

    // Window and output.
    uint8_t* window;
    uint32_t win_pos;    // next write position, always < UNPACK_WINDOW_SIZE
    uint32_t flush_pos;  // bytes up to here have been handed out
    int32_t remaining;   // bytes of the entry still to come, minus one
    // Whether every window byte has been written since the last non-solid
    // entry start. Until then, positions at and after win_pos read as zero:
    // the decoder behaves as if the window had been cleared, without clearing it.
    bool window_filled;
    const UnpackSink* sink;  // where flushed bytes go; null: nowhere

    // LZ state.
    uint32_t recent_distances[4];
    uint32_t recent_index;  // pushes so far; the next goes to slot recent_index % 4
    uint32_t last_distance;
    uint32_t last_length;

    // Mode and audio state.
    bool audio_mode;
    uint32_t channel_count;    // 1..4
    uint32_t current_channel;  // 0..channel_count - 1
    AudioState audio;

    // Code lengths of the last table set, which the next one may build on.
    uint8_t prev_lengths[MAX_TABLE_SET_SIZE];
    DecodeTable literal_table;
    DecodeTable distance_table;
    DecodeTable repeat_length_table;
    DecodeTable length_code_table;
    DecodeTable audio_tables[4];
    uint32_t audio_pairs[AUDIO_PAIR_TABLES][1 << AUDIO_PAIR_BITS];
    // The action words of the three LZ tables (see ActionKind).
    uint32_t literal_actions[1 << LITERAL_LOOKUP_BITS];
    uint32_t distance_actions[1 << SMALL_LOOKUP_BITS];
    uint32_t repeat_length_actions[1 << SMALL_LOOKUP_BITS];

    // Where packed bytes come from, and the loops to run: set by the owner.
    PackedSource source;
    DecodeLoop loop;
};
static_assert(sizeof UnpackState::literal_actions == 8192 && sizeof UnpackState::distance_actions == 1024 &&
                  sizeof UnpackState::repeat_length_actions == 1024 && sizeof DecodeTable::lookup == 2048,
              "lookup sizes");

// Bit input of a decoder.
void fill_input(UnpackState& st, bool first);
uint32_t peek_bits16(const UnpackState& st);
void skip_bits(UnpackState& st, uint32_t n);
uint32_t read_bits(UnpackState& st, uint32_t n);  // 1..16 bits

// Decode tables. Lengths are taken & 15; they are not validated.
void build_decode_table(const uint8_t* lengths, DecodeTable& table, uint32_t count);
// The three LZ tables and their action words from an LZ table set's lengths.
void build_lz_tables(UnpackState& st, const uint8_t* lengths);
uint32_t decode_symbol(UnpackState& st, const DecodeTable& table);
void read_table_set(UnpackState& st);

}  // namespace rar20
