/*
 * Decodes one RAR 2.0 entry from packed bits to output. unpack20 prepares the state, main_loop
 * turns prefix-coded symbols into literals, matches or audio bytes in a circular window, and
 * flush_window copies finished stretches out. All of it works on the one shared `st`, so calls
 * must not overlap. A solid entry continues with the window, code tables and recent distances the
 * call before it left there, so such entries have to be decoded in archive order.
 */
#include "archive/unpack20.h"

#include <cstring>

#include "archive/extract.h"
#include "archive/unpack20_state.h"

namespace rar20 {

namespace {

UnpackState st;

// ---- window ---------------------------------------------------------------

// The byte `distance` back from the write position. Positions not written
// since the last non-solid entry start read as zero (a cleared window).
uint8_t window_byte_back(uint32_t distance)
{
    // The unsigned subtraction may wrap; the mask brings it back into the window. Position 5 and
    // distance 7 give the second-last byte of the window.
    const uint32_t src = (st.win_pos - distance) & WINDOW_MASK;
    if (!st.window_filled && (distance == 0 || distance > st.win_pos))
        return 0;
    return st.window[src];
}

void put_byte(uint8_t b)
{
    st.window[st.win_pos] = b;
    st.win_pos = (st.win_pos + 1) & WINDOW_MASK;
    if (st.win_pos == 0)
        st.window_filled = true;
}

void copy_match(uint32_t length, uint32_t distance)
{
    // Byte by byte, because source and target may overlap: distance 1 and length 5 repeat the last
    // byte five times, each copy reading the one just written.
    for (uint32_t i = 0; i < length; ++i)
        put_byte(window_byte_back(distance));
}

void push_distance(uint32_t distance)
{
    // A ring of the last four distances; only the low two bits of recent_index pick the slot.
    st.recent_distances[st.recent_index & 3] = distance;
    st.recent_index += 1;
}

// Hands out the bytes written since the last flush, tail of the window first.
// Bytes that would not fit in the output are dropped and the entry ends.
void flush_window()
{
    if (st.output) {
        // The masked difference can't tell a full window from an empty one, so a flush must come
        // before win_pos catches up with flush_pos.
        const uint32_t n = (st.win_pos - st.flush_pos) & WINDOW_MASK;
        // Summed in 64 bits, so that the comparison can't be fooled by wrapping.
        if (uint64_t{*st.produced} + n > st.output_size) {
            st.remaining = -1;
        } else {
            uint8_t* dst = st.output + *st.produced;
            if (st.win_pos < st.flush_pos) {
                const uint32_t tail = UNPACK_WINDOW_SIZE - st.flush_pos;
                std::memcpy(dst, st.window + st.flush_pos, tail);
                std::memcpy(dst + tail, st.window, st.win_pos);
            } else {
                std::memcpy(dst, st.window + st.flush_pos, n);
            }
            *st.produced += n;
        }
    }
    st.flush_pos = st.win_pos;
}

bool flush_due()
{
    // The masked value is the room left before the writer reaches bytes not yet flushed. Equal
    // positions mean nothing is pending and would give 0, hence the second test. This is asked
    // once per symbol, so the margin has to cover the longest match.
    return ((st.flush_pos - st.win_pos) & WINDOW_MASK) < FLUSH_MARGIN && st.flush_pos != st.win_pos;
}

// ---- entry ----------------------------------------------------------------

void reset_for_entry()
{
    st.current_channel = 0;
    st.audio = AudioState{};
    st.recent_index = 0;
    std::memset(st.recent_distances, 0, sizeof st.recent_distances);
    st.last_distance = 0;
    st.last_length = 0;
    // The window's bytes are not wiped; clearing this flag makes window_byte_back answer zero for
    // the old ones.
    st.window_filled = false;
    std::memset(st.prev_lengths, 0, sizeof st.prev_lengths);
    st.flush_pos = 0;
    st.win_pos = 0;
}

void decode_audio_symbol(uint32_t s)
{
    put_byte(decode_audio_byte(st.audio, static_cast<int>(st.current_channel), static_cast<int>(s)));
    // Channels are interleaved byte by byte, so each symbol moves on to the next channel, whose
    // own table decodes the symbol after it.
    st.current_channel += 1;
    if (st.current_channel == st.channel_count)
        st.current_channel = 0;
    st.remaining -= 1;
}

void decode_lz_symbol(uint32_t s)
{
    if (s < 256) {
        put_byte(static_cast<uint8_t>(s));
        st.remaining -= 1;
        return;
    }
    if (s == SYM_REPEAT_LAST) {
        // Repeats the previous match whole. Its distance enters the ring once more, which shifts
        // what the recent-distance symbols refer to.
        st.remaining -= static_cast<int32_t>(st.last_length);
        push_distance(st.last_distance);
        copy_match(st.last_length, st.last_distance);
        return;
    }
    if (s == SYM_NEW_TABLES) {
        read_table_set();
        return;
    }
    uint32_t length;
    uint32_t distance;
    if (s < SYM_SHORT_FIRST) {
        // The first of these symbols means the newest distance. With recent_index 6, the second
        // gives (6 - 1 - 1) & 3 = 0, the slot filled by the last push but one.
        distance = st.recent_distances[(st.recent_index - (s - SYM_RECENT_FIRST) - 1) & 3];
        const uint32_t c = decode_symbol(st.repeat_length_table);
        length = LENGTH_BASE[c] + 2;
        if (LENGTH_BITS[c])
            length += read_bits(LENGTH_BITS[c]);
        // Each comparison adds 0 or 1, so a distant match is up to three longer than its code
        // says. Ordinary matches below start from 3 and test two thresholds, and the two-byte ones
        // test none.
        length += (distance >= LONG_DISTANCE_1) + (distance >= LONG_DISTANCE_2) +
                  (distance >= LONG_DISTANCE_3);
    } else if (s < SYM_NEW_TABLES) {
        const uint32_t k = s - SYM_SHORT_FIRST;
        distance = SHORT_DISTANCE_BASE[k] + 1 + read_bits(SHORT_DISTANCE_BITS[k]);
        length = 2;
    } else {
        const uint32_t k = s - SYM_MATCH_FIRST;
        length = LENGTH_BASE[k] + 3;
        if (LENGTH_BITS[k])
            length += read_bits(LENGTH_BITS[k]);
        const uint32_t c = decode_symbol(st.distance_table);
        distance = DISTANCE_BASE[c] + 1;
        if (DISTANCE_BITS[c])
            distance += read_bits(DISTANCE_BITS[c]);
        length += (distance >= LONG_DISTANCE_2) + (distance >= LONG_DISTANCE_3);
    }
    st.last_distance = distance;
    push_distance(distance);
    // A match may run past the entry's end; `remaining` then drops below zero and main_loop stops.
    st.remaining -= static_cast<int32_t>(length);
    st.last_length = length;
    copy_match(length, distance);
}

void main_loop()
{
    // `remaining` starts at the size less one: for 3 bytes it is 2, and three literals take it to
    // -1.
    while (st.remaining >= 0) {
        // Refilled before a symbol is decoded, as the bit readers do not check for the buffer's
        // end themselves.
        if (st.in_pos > REFILL_MAIN_LOOP)
            fill_input(false);
        if (st.in_pos > st.input_end) {
            // The packed bytes are used up: the stream is damaged.
            st.remaining = -1;
            break;
        }
        if (flush_due())
            flush_window();
        if (st.audio_mode) {
            const uint32_t s = decode_symbol(st.audio_tables[st.current_channel]);
            if (s == SYM_AUDIO_NEW_TABLES)
                read_table_set();
            else
                decode_audio_symbol(s);
        } else {
            decode_lz_symbol(decode_symbol(st.literal_table));
        }
    }
}

// At least five unread bytes: one more symbol follows, which matters only
// when it announces the table set a following solid entry decodes with.
void end_of_entry()
{
    if (st.read_top >= st.in_pos + 5) {
        const uint32_t s = st.audio_mode ? decode_symbol(st.audio_tables[st.current_channel])
                                         : decode_symbol(st.literal_table);
        // Any other symbol is simply dropped: the next entry starts at the first bit of its own
        // packed data.
        if (s == static_cast<uint32_t>(st.audio_mode ? SYM_AUDIO_NEW_TABLES : SYM_NEW_TABLES))
            read_table_set();
    }
    flush_window();
}

}  // namespace

UnpackState& unpack_state()
{
    return st;
}

// ---- bit input --------------------------------------------------------------

void fill_input(bool first)
{
    if (first) {
        const int32_t n = static_cast<int32_t>(read_packed(st.in_buf, INPUT_BUFFER_SIZE));
        st.read_top = n;
        st.input_end = n;
        st.in_pos = 0;
        return;
    }
    // The buffer's last INPUT_KEEP bytes move to the front and in_pos follows them. Unread bytes
    // before that stretch would be lost, so a refill is right only once in_pos has passed them.
    st.in_pos &= INPUT_KEEP - 1;
    std::memmove(st.in_buf, st.in_buf + INPUT_REFILL_SIZE, INPUT_KEEP);
    const int32_t n = static_cast<int32_t>(read_packed(st.in_buf + INPUT_KEEP, INPUT_REFILL_SIZE));
    if (n > 0) {
        st.read_top = n + INPUT_KEEP;
        st.input_end = st.read_top;
    } else {
        // No more input: setting read_top to in_pos keeps end_of_entry from looking for another
        // symbol. input_end moves back as far as the bytes did, so those left can still be decoded
        // before main_loop gives up.
        st.read_top = st.in_pos;
        st.input_end -= INPUT_REFILL_SIZE;
    }
}

uint32_t peek_bits16()
{
    const uint8_t* b = st.in_buf + st.in_pos;
    // Three bytes are needed because 16 bits starting up to 7 bits into a byte span as many as 23.
    // The next unread bit ends up as the top bit of the result.
    const uint32_t bits = (uint32_t{b[0]} << 16) | (uint32_t{b[1]} << 8) | b[2];
    return (bits >> (8 - st.in_bit)) & 0xFFFF;
}

void skip_bits(uint32_t n)
{
    // From bit 6, skipping 5 makes 11: one byte on, at bit 3.
    st.in_pos += static_cast<int32_t>((st.in_bit + n) >> 3);
    st.in_bit = static_cast<int32_t>((st.in_bit + n) & 7);
}

uint32_t read_bits(uint32_t n)
{
    // n may be 0 to 16; 0 gives 0 and moves nothing.
    const uint32_t v = peek_bits16() >> (16 - n);
    skip_bits(n);
    return v;
}

// ---- decode tables ------------------------------------------------------------

namespace {

// Code length of a left-aligned 16-bit input w (bit 0 clear): the smallest L
// from `from` to 14 with w < limit[L], else 15.
uint32_t code_length(const DecodeTable& t, uint32_t w, uint32_t from)
{
    uint32_t L = from;
    while (L < 15 && w >= t.limit[L])
        ++L;
    return L;
}

uint32_t symbol_at(const DecodeTable& t, uint32_t w, uint32_t L)
{
    // limit[L - 1] is also the first code of length L, aligned left, so the difference shifted
    // down is the code's rank among those of its length.
    uint32_t i = ((w - t.limit[L - 1]) >> (16 - L)) + t.first_index[L];
    // Bits that match no code can give an index past the symbols; slot 0 is used then, so damaged
    // data still yields some symbol.
    if (i >= t.symbol_count)
        i = 0;
    return t.symbols[i];
}

// Every input whose first DECODE_LOOKUP_BITS bits are p has the same code
// length when that length is at most DECODE_LOOKUP_BITS: the limits of such
// lengths are multiples of 2^(16 - length), and the 0xFFFF cap is above every
// input. So the smallest input with those bits decides the whole entry.
void build_lookup(DecodeTable& t)
{
    constexpr uint32_t shift = 16 - DECODE_LOOKUP_BITS;
    uint32_t L = 1;
    for (uint32_t p = 0; p < (1u << DECODE_LOOKUP_BITS); ++p) {
        const uint32_t w = p << shift;
        // The inputs rise with p and so do their code lengths, so the search resumes from the last
        // length instead of from 1.
        L = code_length(t, w, L);
        // Length in the top four bits, symbol in the low twelve. Since no length is 0, a zero
        // entry is free to mean that the code is longer than the lookup covers.
        t.lookup[p] = L <= DECODE_LOOKUP_BITS ? static_cast<uint16_t>((L << 12) | symbol_at(t, w, L)) : 0;
    }
}

}  // namespace

// Builds a canonical prefix code from the symbols' code lengths. Lengths 1, 2, 2 give limit[1] =
// 0x8000, limit[2] capped at 0xFFFF and first_index[2] = 1. Input 0xC000 then has length 2 and
// index ((0xC000 - 0x8000) >> 14) + 1 = 2, so it is symbol 2.
void build_decode_table(const uint8_t* lengths, DecodeTable& t, uint32_t count)
{
    uint32_t cnt[16] = {};
    for (uint32_t i = 0; i < count; ++i)
        cnt[lengths[i] & 15] += 1;
    // Length 0 marks an unused symbol; counting those would push first_index[1] and all after it
    // too far.
    cnt[0] = 0;
    uint32_t next[16];
    uint32_t n = 0;
    t.limit[0] = 0;
    t.first_index[0] = 0;
    for (uint32_t L = 1; L <= 15; ++L) {
        n = 2 * (n + cnt[L]);
        const uint32_t limit = n << (15 - L);
        // decode_symbol clears bit 0, so its largest input is 0xFFFE and still falls below the
        // cap.
        t.limit[L] = limit > 0xFFFF ? 0xFFFF : limit;
        t.first_index[L] = t.first_index[L - 1] + cnt[L - 1];
        next[L] = t.first_index[L];
    }
    // Going through the symbols in rising order gives equal lengths their codes in symbol order,
    // as the format expects.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t L = lengths[i] & 15;
        if (L != 0)
            t.symbols[next[L]++] = static_cast<uint16_t>(i);
    }
    t.symbol_count = count;
    // Last, because it decodes with the limits, indexes, symbols and count set above.
    build_lookup(t);
}

uint32_t decode_symbol(const DecodeTable& t)
{
    // Codes have at most 15 bits, so the lowest of the 16 never matters.
    const uint32_t w = peek_bits16() & 0xFFFE;
    const uint32_t hit = t.lookup[w >> (16 - DECODE_LOOKUP_BITS)];
    if (hit != 0) {
        skip_bits(hit >> 12);
        return hit & 0xFFF;
    }
    // The lookup has ruled out the shorter lengths.
    const uint32_t L = code_length(t, w, DECODE_LOOKUP_BITS + 1);
    skip_bits(L);
    return symbol_at(t, w, L);
}

void read_table_set()
{
    if (st.in_pos > REFILL_TABLE_SET)
        fill_input(false);
    const uint32_t w = peek_bits16();
    st.audio_mode = (w & 0x8000) != 0;
    // With this bit set the new lengths are differences from the previous set; when it is clear
    // they are differences from zero.
    if ((w & 0x4000) == 0)
        std::memset(st.prev_lengths, 0, sizeof st.prev_lengths);
    skip_bits(2);
    uint32_t size = LZ_TABLE_SET_SIZE;
    if (st.audio_mode) {
        st.channel_count = ((w >> 12) & 3) + 1;
        // The new set may have fewer channels than the one before, which would leave
        // current_channel without a table.
        if (st.current_channel >= st.channel_count)
            st.current_channel = 0;
        skip_bits(2);
        size = AUDIO_SYMBOLS * st.channel_count;
    }

    // The code lengths are themselves prefix-coded; these 4-bit lengths describe that inner code.
    uint8_t length_code_lengths[LENGTH_CODE_SYMBOLS];
    for (uint8_t& len : length_code_lengths)
        len = static_cast<uint8_t>(read_bits(4));
    build_decode_table(length_code_lengths, st.length_code_table, LENGTH_CODE_SYMBOLS);

    uint8_t lengths[MAX_TABLE_SET_SIZE];
    uint32_t i = 0;
    while (i < size) {
        if (st.in_pos > REFILL_LENGTH_SYMBOL)
            fill_input(false);
        const uint32_t s = decode_symbol(st.length_code_table);
        if (s < 16) {
            // A difference modulo 16: 3 on top of an old length of 14 gives 1.
            lengths[i] = static_cast<uint8_t>((s + st.prev_lengths[i]) & 15);
            i += 1;
            continue;
        }
        uint32_t n;
        uint8_t value = 0;
        if (s == 16) {
            // Symbol 16 repeats the last length 3 to 6 times; 17 writes 3 to 10 zeros, and the
            // last case 11 to 138.
            n = 3 + read_bits(2);
            // A repeat with nothing before it repeats a zero length.
            value = i > 0 ? lengths[i - 1] : 0;
        } else if (s == 17) {
            n = 3 + read_bits(3);
        } else {
            n = 11 + read_bits(7);
        }
        // A run reaching past the set is cut off there, so damaged input can't write beyond
        // `size`.
        for (; n > 0 && i < size; --n)
            lengths[i++] = value;
    }

    if (st.audio_mode) {
        for (uint32_t c = 0; c < st.channel_count; ++c)
            build_decode_table(lengths + AUDIO_SYMBOLS * c, st.audio_tables[c], AUDIO_SYMBOLS);
    } else {
        // One run of lengths holds the three codes back to back: literals, distances, then the
        // lengths that go with recent distances.
        build_decode_table(lengths, st.literal_table, LITERAL_SYMBOLS);
        build_decode_table(lengths + LITERAL_SYMBOLS, st.distance_table, DISTANCE_SYMBOLS);
        build_decode_table(lengths + LITERAL_SYMBOLS + DISTANCE_SYMBOLS, st.repeat_length_table,
                           REPEAT_LENGTH_SYMBOLS);
    }
    // Lengths past this set's size keep their old values.
    std::memcpy(st.prev_lengths, lengths, size);
}

}  // namespace rar20

using namespace rar20;

void unpack20(uint8_t* window, uint32_t unpacked_size, int entry_solid, uint8_t* output,
              uint32_t* produced)
{
    // Each entry's packed data starts on a fresh byte, even in a solid stream; only the window
    // position and the decoding state carry over. For a solid entry `window` must therefore still
    // hold what the previous call wrote.
    st.in_bit = 0;
    st.in_pos = 0;
    st.window = window;
    st.remaining = static_cast<int32_t>(unpacked_size);
    st.output = output;
    st.output_size = unpacked_size;
    // flush_window adds to this count and writes from it onward, and nothing here sets it to zero,
    // so the caller has to.
    st.produced = produced;
    if (!entry_solid)
        reset_for_entry();
    // The input has to be there before tables are read, and the reset has to come before both,
    // since read_table_set builds on the lengths it clears.
    fill_input(true);
    if (!entry_solid)
        read_table_set();
    // An entry of size 0 goes to -1 here, so main_loop decodes nothing.
    st.remaining -= 1;
    main_loop();
    end_of_entry();
}
