// The RAR 2.0 decoder's plain steps, written out as the format has them
// (bit input, the main-loop iteration, the window and its flushes), the
// entry, and the game's one decoder. The fast loops (lz_fast_loop.cpp,
// audio_fast_loop.cpp) take over the common iterations and hand every
// unusual one back to these steps, so both give the same bytes and leave the
// same state; decode_tables.cpp builds the tables.
#include "archive/decode/unpack20.h"

#include <array>
#include <cstring>
#include <utility>

#include "archive/decode/decode_steps.h"

namespace rar20 {

static_assert(LENGTH_BASE.size() == REPEAT_LENGTH_SYMBOLS, "one length class per repeat-length symbol");
static_assert(SYM_MATCH_FIRST + LENGTH_BASE.size() == LITERAL_SYMBOLS, "match symbols end the literal table");
static_assert(DISTANCE_BASE.size() == DISTANCE_SYMBOLS, "one distance class per distance symbol");
static_assert(SYM_SHORT_FIRST + SHORT_DISTANCE_BASE.size() == SYM_NEW_TABLES, "eight short-distance symbols");
static_assert(LENGTH_BASE[27] + 31 + 2 + 3 == MAX_SYMBOL_OUTPUT, "the longest match");

namespace {

// decode_symbol for an LZ table, whose action words stand in for the lookup.
// `bits`: the lookup bits of its action words.
template <uint32_t bits>
uint32_t decode_lz_symbol_of(UnpackState& st, const DecodeTable& t, const uint32_t* actions)
{
    const uint32_t w = peek_bits16(st) & 0xFFFE;
    const uint32_t short_length = action_code_length(actions[w >> (16 - bits)]);
    const uint32_t L = short_length ? short_length : code_length(t, w, bits + 1);
    skip_bits(st, L);
    return symbol_at(t, w, L);
}

// ---- window ---------------------------------------------------------------

// The byte `distance` back from the write position. Positions not written
// since the last non-solid entry start read as zero (a cleared window).
uint8_t window_byte_back(const UnpackState& st, uint32_t distance)
{
    const uint32_t src = (st.win_pos - distance) & WINDOW_MASK;
    if (!st.window_filled && (distance == 0 || distance > st.win_pos))
        return 0;
    return st.window[src];
}

void put_byte(UnpackState& st, uint8_t b)
{
    st.window[st.win_pos] = b;
    st.win_pos = (st.win_pos + 1) & WINDOW_MASK;
    if (st.win_pos == 0)
        st.window_filled = true;
}

void copy_match(UnpackState& st, uint32_t length, uint32_t distance)
{
    for (uint32_t i = 0; i < length; ++i)
        put_byte(st, window_byte_back(st, distance));
}

void push_distance(UnpackState& st, uint32_t distance)
{
    st.recent_distances[st.recent_index & 3] = distance;
    st.recent_index += 1;
}

// Hands out the bytes written since the last flush to the sink, tail of the
// window first. When the last symbol ran past the entry's size (remaining
// below -1), none of them are handed out. A sink that refuses ends the entry.
void flush_window(UnpackState& st)
{
    if (st.sink && st.remaining >= -1 && st.win_pos != st.flush_pos) {
        const UnpackSink& sink = *st.sink;
        bool taken;
        if (st.win_pos < st.flush_pos) {
            taken = sink.write(sink.context, st.window + st.flush_pos, UNPACK_WINDOW_SIZE - st.flush_pos) &&
                    (st.win_pos == 0 || sink.write(sink.context, st.window, st.win_pos));
        } else {
            taken = sink.write(sink.context, st.window + st.flush_pos, st.win_pos - st.flush_pos);
        }
        if (!taken)
            st.remaining = -1;
    }
    st.flush_pos = st.win_pos;
}

bool flush_due(const UnpackState& st)
{
    return ((st.flush_pos - st.win_pos) & WINDOW_MASK) < FLUSH_MARGIN && st.flush_pos != st.win_pos;
}

// ---- entry ----------------------------------------------------------------

void reset_for_entry(UnpackState& st)
{
    st.current_channel = 0;
    st.audio = AudioState{};
    st.recent_index = 0;
    std::memset(st.recent_distances, 0, sizeof st.recent_distances);
    st.last_distance = 0;
    st.last_length = 0;
    st.window_filled = false;
    std::memset(st.prev_lengths, 0, sizeof st.prev_lengths);
    st.flush_pos = 0;
    st.win_pos = 0;
}

void decode_audio_symbol(UnpackState& st, uint32_t s)
{
    put_byte(st, decode_audio_byte(st.audio, static_cast<int>(st.current_channel), static_cast<int>(s)));
    st.current_channel += 1;
    if (st.current_channel == st.channel_count)
        st.current_channel = 0;
    st.remaining -= 1;
}

void decode_lz_symbol(UnpackState& st, uint32_t s)
{
    if (s < 256) {
        put_byte(st, static_cast<uint8_t>(s));
        st.remaining -= 1;
        return;
    }
    if (s == SYM_REPEAT_LAST) {
        st.remaining -= static_cast<int32_t>(st.last_length);
        push_distance(st, st.last_distance);
        copy_match(st, st.last_length, st.last_distance);
        return;
    }
    if (s == SYM_NEW_TABLES) {
        read_table_set(st);
        return;
    }
    uint32_t length;
    uint32_t distance;
    if (s < SYM_SHORT_FIRST) {
        distance = st.recent_distances[(st.recent_index - (s - SYM_RECENT_FIRST) - 1) & 3];
        const uint32_t c = decode_lz_symbol_of<SMALL_LOOKUP_BITS>(st, st.repeat_length_table, st.repeat_length_actions);
        length = LENGTH_BASE[c] + 2;
        if (LENGTH_BITS[c])
            length += read_bits(st, LENGTH_BITS[c]);
        length += (distance >= LONG_DISTANCE_1) + (distance >= LONG_DISTANCE_2) +
                  (distance >= LONG_DISTANCE_3);
    } else if (s < SYM_NEW_TABLES) {
        const uint32_t k = s - SYM_SHORT_FIRST;
        distance = SHORT_DISTANCE_BASE[k] + 1 + read_bits(st, SHORT_DISTANCE_BITS[k]);
        length = 2;
    } else {
        const uint32_t k = s - SYM_MATCH_FIRST;
        length = LENGTH_BASE[k] + 3;
        if (LENGTH_BITS[k])
            length += read_bits(st, LENGTH_BITS[k]);
        const uint32_t c = decode_lz_symbol_of<SMALL_LOOKUP_BITS>(st, st.distance_table, st.distance_actions);
        distance = DISTANCE_BASE[c] + 1;
        if (DISTANCE_BITS[c])
            distance += read_bits(st, DISTANCE_BITS[c]);
        length += (distance >= LONG_DISTANCE_2) + (distance >= LONG_DISTANCE_3);
    }
    st.last_distance = distance;
    push_distance(st, distance);
    st.remaining -= static_cast<int32_t>(length);
    st.last_length = length;
    copy_match(st, length, distance);
}

// One iteration exactly as written: refill, guard, flush, one symbol.
void plain_iteration(UnpackState& st)
{
    if (st.in_pos > REFILL_MAIN_LOOP)
        fill_input(st, false);
    if (st.in_pos > st.input_end) {
        // The packed bytes are used up: the stream is damaged.
        st.remaining = -1;
        return;
    }
    if (flush_due(st))
        flush_window(st);
    if (st.audio_mode) {
        const uint32_t s = decode_symbol(st, st.audio_tables[st.current_channel]);
        if (s == SYM_AUDIO_NEW_TABLES)
            read_table_set(st);
        else
            decode_audio_symbol(st, s);
    } else {
        decode_lz_symbol(st, decode_lz_symbol_of<LITERAL_LOOKUP_BITS>(st, st.literal_table, st.literal_actions));
    }
}

// `way`: the loops to take, WIDEST made definite.
void main_loop(UnpackState& st, DecodeLoop way)
{
    const bool fast = way != DecodeLoop::PLAIN;
    while (st.remaining >= 0) {
        if (fast) {
            if (st.audio_mode)
                audio_fast_loop(st);
            else
                lz_fast_loop(st, way);
            if (st.remaining < 0)
                break;
        }
        plain_iteration(st);
    }
}

// At least five unread bytes: one more symbol follows, which matters only
// when it announces the table set a following solid entry decodes with.
void end_of_entry(UnpackState& st)
{
    if (st.read_top >= st.in_pos + 5) {
        const uint32_t s = st.audio_mode ? decode_symbol(st, st.audio_tables[st.current_channel])
                                         : decode_lz_symbol_of<LITERAL_LOOKUP_BITS>(st, st.literal_table, st.literal_actions);
        if (s == static_cast<uint32_t>(st.audio_mode ? SYM_AUDIO_NEW_TABLES : SYM_NEW_TABLES))
            read_table_set(st);
    }
    flush_window(st);
}

}  // namespace

bool decode_loop_runs(DecodeLoop way)
{
    return way != DecodeLoop::FAST_BMI2 || bmi2_loop_runs();
}

DecodeLoop widest_decode_loop()
{
    return decode_loop_runs(DecodeLoop::FAST_BMI2) ? DecodeLoop::FAST_BMI2 : DecodeLoop::FAST;
}

// ---- bit input --------------------------------------------------------------

namespace {

// Up to n packed bytes from the state's source; none without one.
uint32_t read_source(UnpackState& st, uint8_t* dst, uint32_t n)
{
    return st.source.read ? st.source.read(st.source.context, dst, n) : 0;
}

}  // namespace

void fill_input(UnpackState& st, bool first)
{
    if (first) {
        const int32_t n = static_cast<int32_t>(read_source(st, st.in_buf, INPUT_BUFFER_SIZE));
        st.read_top = n;
        st.input_end = n;
        st.in_pos = 0;
        return;
    }
    st.in_pos &= INPUT_KEEP - 1;
    std::memmove(st.in_buf, st.in_buf + INPUT_REFILL_SIZE, INPUT_KEEP);
    const int32_t n = static_cast<int32_t>(read_source(st, st.in_buf + INPUT_KEEP, INPUT_REFILL_SIZE));
    if (n > 0) {
        st.read_top = n + INPUT_KEEP;
        st.input_end = st.read_top;
    } else {
        st.read_top = st.in_pos;
        st.input_end -= INPUT_REFILL_SIZE;
    }
}

uint32_t peek_bits16(const UnpackState& st)
{
    const uint8_t* b = st.in_buf + st.in_pos;
    const uint32_t bits = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
    return (bits >> (8 - st.in_bit)) & 0xFFFF;
}

void skip_bits(UnpackState& st, uint32_t n)
{
    st.in_pos += static_cast<int32_t>((st.in_bit + n) >> 3);
    st.in_bit = static_cast<int32_t>((st.in_bit + n) & 7);
}

uint32_t read_bits(UnpackState& st, uint32_t n)
{
    const uint32_t v = peek_bits16(st) >> (16 - n);
    skip_bits(st, n);
    return v;
}

uint32_t decode_symbol(UnpackState& st, const DecodeTable& t)
{
    const uint32_t w = peek_bits16(st) & 0xFFFE;
    const uint32_t hit = t.lookup[w >> (16 - DECODE_LOOKUP_BITS)];
    if (hit != 0) {
        skip_bits(st, hit & LOOKUP_LENGTH_MASK);
        return hit >> LOOKUP_SYMBOL_SHIFT;
    }
    const uint32_t L = code_length(t, w, DECODE_LOOKUP_BITS + 1);
    skip_bits(st, L);
    return symbol_at(t, w, L);
}


void decode_entry(UnpackState& st, uint8_t* window, uint32_t unpacked_size, int entry_solid, const UnpackSink* sink)
{
    st.in_bit = 0;
    st.in_pos = 0;
    st.window = window;
    st.remaining = static_cast<int32_t>(unpacked_size);
    st.sink = sink;
    if (!entry_solid)
        reset_for_entry(st);
    fill_input(st, true);
    if (!entry_solid)
        read_table_set(st);
    st.remaining -= 1;
    const bool chosen = st.loop != DecodeLoop::WIDEST && decode_loop_runs(st.loop);
    main_loop(st, chosen ? st.loop : widest_decode_loop());
    end_of_entry(st);
}

}  // namespace rar20

// ---- the game's decoder -------------------------------------------------------

namespace {

rar20::UnpackState game_state;

// The whole-block output: bytes appended to a block of known capacity.
struct BlockOutput {
    uint8_t* block;
    uint32_t capacity;
    uint32_t* produced;
};

int append_to_block(void* context, const uint8_t* bytes, uint32_t count)
{
    BlockOutput& out = *static_cast<BlockOutput*>(context);
    if (count > out.capacity - *out.produced)
        return 0;
    std::memcpy(out.block + *out.produced, bytes, count);
    *out.produced += count;
    return 1;
}

}  // namespace

rar20::UnpackState& rar20::unpack_state()
{
    return game_state;
}

void unpack20_input(rar20::PackedSource source)
{
    game_state.source = source;
}

void unpack20(uint8_t* window, uint32_t unpacked_size, int entry_solid, uint8_t* output,
              uint32_t* produced)
{
    BlockOutput out{output, unpacked_size, produced};
    const UnpackSink sink{append_to_block, &out};
    unpack20_to_sink(window, unpacked_size, entry_solid, output ? &sink : nullptr);
}

void unpack20_to_sink(uint8_t* window, uint32_t unpacked_size, int entry_solid, const UnpackSink* sink)
{
    rar20::decode_entry(game_state, window, unpacked_size, entry_solid, sink);
}
