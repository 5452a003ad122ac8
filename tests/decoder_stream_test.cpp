// The decoder on packed streams written by hand: the cases real archives don't
// reach (runs past the end of a table set, the keep flag, refills at chosen
// places, the end-of-entry symbol, wrapped flushes, empty ring slots, audio
// mode with several channels, streams that never end on their own).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "archive/decode/audio_predictor.h"
#include "archive/lookup/extract.h"
#include "archive/decode/unpack20.h"
#include "archive/decode/unpack20_state.h"
#include "tests/support/bit_writer.h"

using namespace rar20;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// One window for the whole test program, as extract_entry would hand it to
// the entries of one call. Tests never clear it: the decoder must not care.
uint8_t* shared_window()
{
    static Bytes window(UNPACK_WINDOW_SIZE, 0xA5);
    return window.data();
}

// Decodes one entry of `size` bytes and returns what it handed out.
Bytes unpack(const Bytes& packed, uint32_t size, bool solid = false)
{
    MemArchive archive = open_archive(packed.data(), static_cast<uint32_t>(packed.size()));
    begin_packed_input(&archive, static_cast<uint32_t>(packed.size()));
    Bytes out(size);
    uint32_t produced = 0;
    unpack20(shared_window(), size, solid, out.data(), &produced);
    out.resize(produced);
    return out;
}

Bytes unpack(const LzStream& s, uint32_t size, bool solid = false)
{
    return unpack(s.bytes(), size, solid);
}

// What a match appends: byte by byte from `distance` back, zeros from before
// the start of the entry.
void copy_back(Bytes& out, uint32_t length, uint32_t distance)
{
    for (uint32_t i = 0; i < length; ++i)
        out.push_back(distance > out.size() ? 0 : out[out.size() - distance]);
}

Bytes pseudo_random(size_t n, uint32_t seed)
{
    Bytes b(n);
    for (uint8_t& x : b) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<uint8_t>(seed >> 16);
    }
    return b;
}

// A code for literals only: bytes 0..255 with 8 bits each, so that a literal
// is written as the byte itself.
std::vector<uint8_t> literal_only_lengths()
{
    std::vector<uint8_t> lengths(LZ_TABLE_SET_SIZE, 0);
    std::fill(lengths.begin(), lengths.begin() + 256, 8);
    return lengths;
}

// The literal table's code within the lengths of an LZ table set.
CanonicalCode literal_code(const std::vector<uint8_t>& lengths)
{
    return canonical_code(std::vector<uint8_t>(lengths.begin(), lengths.begin() + LITERAL_SYMBOLS));
}

}  // namespace

TEST(DecoderStream, EveryMatchKind)
{
    LzStream s;
    s.tables().literals(bytes_of("abcdefgh"));
    Bytes want = bytes_of("abcdefgh");
    s.match(3, 8);          // ring: 8
    copy_back(want, 3, 8);
    s.short_match(3);       // ring: 8 3
    copy_back(want, 2, 3);
    s.repeat_last();        // ring: 8 3 3
    copy_back(want, 2, 3);
    s.recent(2, 4);         // two pushes back: 8; ring: 8 3 3 8
    copy_back(want, 4, 8);
    s.short_match(256);     // reaches before the entry: zeros; ring: 256 3 3 8
    copy_back(want, 2, 256);
    s.recent(3, 5);         // the oldest of the four: 3
    copy_back(want, 5, 3);
    s.short_match(5);
    copy_back(want, 2, 5);
    s.recent(0, 3);         // the most recent: 5
    copy_back(want, 3, 5);
    s.match(258, 1);        // the longest plain match: n copies of the byte before
    copy_back(want, 258, 1);
    EXPECT_EQ(unpack(s, static_cast<uint32_t>(want.size())), want);
}

TEST(DecoderStream, LongDistancesLengthenMatches)
{
    const uint32_t far = 262150;
    LzStream s;
    Bytes want = pseudo_random(far + 10, 7);
    s.tables().literals(want);
    s.match(10, far);       // coded as 8: +1 at 8192, +1 at 262144
    copy_back(want, 10, far);
    s.recent(0, 5);         // after 257..260 also +1 at 257
    copy_back(want, 5 + 3, far);
    s.match(7, 8200);
    copy_back(want, 7, 8200);
    s.recent(0, 4);
    copy_back(want, 4 + 2, 8200);
    s.match(5, 300);        // no step at 257 for a plain match
    copy_back(want, 5, 300);
    s.recent(0, 4);
    copy_back(want, 4 + 1, 300);
    s.match(6, UNPACK_WINDOW_SIZE);  // the longest distance reaches before the entry
    copy_back(want, 6, UNPACK_WINDOW_SIZE);
    EXPECT_EQ(unpack(s, static_cast<uint32_t>(want.size())), want);
}

TEST(DecoderStream, RepeatBeforeAnyMatchAndEmptyRingSlots)
{
    LzStream s;
    s.tables().literal('a');
    s.repeat_last();   // last length 0: nothing, but distance 0 goes into the ring
    s.literal('b');
    s.recent(0, 3);    // distance 0: each byte copied onto itself, the window's zeros
    s.repeat_last();   // three more
    s.literal('c').short_match(1);
    s.recent(2, 2);    // a slot still holding 0
    Bytes want = bytes_of("ab");
    want.insert(want.end(), 6, 0);
    want.insert(want.end(), {'c', 'c', 'c', 0, 0});
    EXPECT_EQ(unpack(s, static_cast<uint32_t>(want.size())), want);
}

TEST(DecoderStream, RunsStopAtTheEndOfATableSet)
{
    struct Case {
        const char* what;
        uint32_t symbol;
        uint32_t count;        // the run's extra-bits value
        int count_bits;
        int start;             // where the run begins
        uint8_t last_length;   // what the set's last length becomes
    };
    const Case cases[] = {
        {"repeat the previous length", 16, 3, 2, LZ_TABLE_SET_SIZE - 2, 5},
        {"short zero run", 17, 7, 3, LZ_TABLE_SET_SIZE - 1, 0},
        {"long zero run", 18, 127, 7, LZ_TABLE_SET_SIZE - 5, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> flat = flat_lz_lengths();
        LzStream s;
        put_table_set_header(s.w, false, false);
        put_flat_length_code(s.w);
        for (int i = 0; i < c.start; ++i)
            s.w.put(flat[i], 5);
        s.w.put(c.symbol, 5);
        s.w.put(c.count, c.count_bits);
        s.literals(bytes_of("ok"));  // the literal code is untouched by the run
        EXPECT_EQ(unpack(s, 2), bytes_of("ok")) << c.what;
        EXPECT_EQ(unpack_state().prev_lengths[LZ_TABLE_SET_SIZE - 1], c.last_length) << c.what;
    }
}

TEST(DecoderStream, RepeatFirstInATableSetRepeatsZero)
{
    std::vector<uint8_t> lengths = flat_lz_lengths();
    LzStream s;
    put_table_set_header(s.w, false, false);
    put_flat_length_code(s.w);
    s.w.put(16, 5);
    s.w.put(1, 2);  // four zero lengths: literals 0..3 get no code
    for (int i = 4; i < LZ_TABLE_SET_SIZE; ++i)
        s.w.put(lengths[i], 5);
    std::fill(lengths.begin(), lengths.begin() + 4, 0);
    const CanonicalCode code = literal_code(lengths);
    for (uint8_t b : bytes_of("xyz"))
        put_symbol(s.w, code, b);
    EXPECT_EQ(unpack(s, 3), bytes_of("xyz"));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(unpack_state().prev_lengths[i], 0);
}

TEST(DecoderStream, KeepFlagAddsToThePreviousLengths)
{
    std::vector<uint8_t> first = flat_lz_lengths();
    first['a'] = 3;
    first['b'] = 4;
    std::vector<uint8_t> second = first;
    second['a'] = 2;  // sent as 15: (15 + 3) & 15
    second['b'] = 7;  // sent as 3
    const CanonicalCode code1 = literal_code(first);
    const CanonicalCode code2 = literal_code(second);
    LzStream s;
    put_table_set(s.w, first);
    put_symbol(s.w, code1, 'a');
    put_symbol(s.w, code1, 'b');
    put_symbol(s.w, code1, SYM_NEW_TABLES);
    put_table_set(s.w, second, false, 1, true, first);
    put_symbol(s.w, code2, 'b');
    put_symbol(s.w, code2, 'a');
    EXPECT_EQ(unpack(s, 4), bytes_of("abba"));
    EXPECT_EQ(unpack_state().prev_lengths['a'], 2);
    EXPECT_EQ(unpack_state().prev_lengths['b'], 7);
}

TEST(DecoderStream, RefillAfterATableSetEndingAtByte8170)
{
    TestBitWriter scratch;
    put_table_set(scratch, flat_lz_lengths());
    const size_t table_set_bits = 9 + scratch.bit_count();  // symbol 269 and the set
    const size_t target = 8170 * 8;

    // Literals (9 bits) and at most one short match (11 bits) bring the end
    // of the second table set to some bit of byte 8170.
    for (int with_short = 0; with_short < 2; ++with_short) {
        LzStream s;
        s.tables().literal('<');
        Bytes want = bytes_of("<");
        if (with_short) {
            s.short_match(1);
            copy_back(want, 2, 1);
        }
        while (s.w.bit_count() + table_set_bits < target) {
            const uint8_t b = static_cast<uint8_t>(want.size() * 7);
            s.literal(b);
            want.push_back(b);
        }
        if (s.w.bit_count() + table_set_bits >= target + 8)
            continue;
        s.new_tables().tables(true);
        ASSERT_EQ(s.w.bit_count() / 8, 8170u);
        const Bytes after = pseudo_random(2000, 3);
        s.literals(after);
        want.insert(want.end(), after.begin(), after.end());
        EXPECT_EQ(unpack(s, static_cast<uint32_t>(want.size())), want);
        return;
    }
    FAIL() << "no stream ends its table set in byte 8170";
}

TEST(DecoderStream, EndOfEntryReadsOneMoreSymbolWithFiveBytesLeft)
{
    struct Case {
        const char* what;
        bool table_set_follows;  // a table set after the entry's last byte
        bool literal_follows;    // a literal after it, to be dropped
        size_t bytes_left;       // unread bytes after the last symbol (0: as written)
    };
    const Case cases[] = {
        {"a table set after the end is read", true, false, 0},
        {"any other symbol is dropped", false, true, 5},
        {"with four bytes left nothing is read", true, false, 4},
    };
    for (const Case& c : cases) {
        LzStream first;
        first.tables().literals(bytes_of("one"));
        const size_t in_pos = first.w.bit_count() / 8;
        if (c.table_set_follows) {
            first.new_tables();
            if (c.bytes_left == 0)
                put_table_set(first.w, literal_only_lengths());
        }
        if (c.literal_follows)
            first.literal('X');
        Bytes packed = first.bytes();
        if (c.bytes_left)
            packed.resize(in_pos + c.bytes_left, 0);
        EXPECT_EQ(unpack(packed, 3), bytes_of("one")) << c.what;

        // The solid entry after it decodes with the literal-only code only
        // if that table set was read.
        LzStream second;
        if (c.bytes_left == 0)
            second.w.put(0x74776F, 24);  // "two" with 8-bit literals
        else
            second.literals(bytes_of("two"));
        EXPECT_EQ(unpack(second, 3, true), bytes_of("two")) << c.what;
    }
}

TEST(DecoderStream, EmptyEntryResetsAndReadsItsTableSet)
{
    LzStream a;
    put_table_set(a.w, literal_only_lengths());
    a.w.put(0x41414141, 32);
    EXPECT_EQ(unpack(a, 4), bytes_of("AAAA"));

    LzStream empty;
    empty.tables();
    EXPECT_EQ(unpack(empty, 0), Bytes{});

    LzStream c;  // solid: decodes with the empty entry's tables and window
    c.literal('q').match(4, 3);
    EXPECT_EQ(unpack(c, 5, true), (Bytes{'q', 0, 0, 'q', 0}));
}

TEST(DecoderStream, OverlongLastFlushHandsOutNothing)
{
    LzStream s;
    s.tables().literal('a').match(9, 1);  // ten bytes for an entry of five
    EXPECT_EQ(unpack(s, 5), Bytes{});
}

TEST(DecoderStream, EntryThatProducesNothingStillEnds)
{
    // Every input decodes to symbol 256 with no last match: nothing is ever
    // written, and the loop runs until the packed bytes are used up.
    std::vector<uint8_t> lengths(LZ_TABLE_SET_SIZE, 0);
    lengths[SYM_REPEAT_LAST] = 1;
    LzStream s;
    put_table_set(s.w, lengths);
    Bytes packed = s.bytes();
    packed.resize(packed.size() + 100, 0);
    std::memset(unpack_state().in_buf, 0, sizeof unpack_state().in_buf);
    EXPECT_EQ(unpack(packed, 1000), Bytes{});
}

TEST(DecoderStream, InputCutShortEndsBeforeTheFirstSymbolPastIt)
{
    // A symbol is decoded while its first bit lies in the packed bytes or in
    // the byte just after them (read as zero), and none after that, at every
    // alignment of the symbols to the end: 9-bit literals after 0..7 9-bit
    // repeats (which write nothing before any match).
    const Bytes literals = pseudo_random(64, 11);
    for (int repeats = 0; repeats < 8; ++repeats) {
        LzStream s;
        s.tables();
        for (int r = 0; r < repeats; ++r)
            s.repeat_last();
        const size_t first = s.w.bit_count();
        s.literals(literals);
        for (size_t cut = first / 8 + 1; cut < first / 8 + 40; ++cut) {
            Bytes packed = s.bytes();
            packed.resize(cut);
            const auto bits_at = [&packed](size_t bit) {
                uint32_t v = 0;
                for (size_t b = bit; b < bit + 9; ++b)
                    v = (v << 1) | (b / 8 < packed.size() ? (packed[b / 8] >> (7 - b % 8)) & 1 : 0);
                return static_cast<uint8_t>(v);
            };
            Bytes want;
            for (size_t at = first; at / 8 <= cut; at += 9)
                want.push_back(bits_at(at));
            std::memset(unpack_state().in_buf, 0, sizeof unpack_state().in_buf);
            EXPECT_EQ(unpack(packed, static_cast<uint32_t>(literals.size())), want)
                << repeats << " repeats, cut at " << cut;
        }
    }
}

TEST(DecoderStream, OutputStaysWithinTheContainersBound)
{
    // The container allocates at most (PACK_SIZE + 64) * 8 * 260 bytes for
    // an entry, counting on the decoder to stop once its input is used up.
    // Here every later bit repeats a 258-byte match.
    std::vector<uint8_t> lengths(LZ_TABLE_SET_SIZE, 0);
    lengths[SYM_REPEAT_LAST] = 1;                         // code 0
    lengths[SYM_MATCH_FIRST + 27] = 2;                    // code 10
    lengths[LITERAL_SYMBOLS] = 1;                         // distance 1, code 0
    LzStream s;
    put_table_set(s.w, lengths);
    s.w.put(0b10, 2);
    s.w.put(31, 5);                                       // length 224 + 3 + 31
    s.w.put(0, 1);
    const size_t used_bits = s.w.bit_count();
    Bytes packed = s.bytes();
    packed.resize(packed.size() + 200, 0);
    const uint32_t bound = static_cast<uint32_t>((packed.size() + 64) * 8 * 260);
    std::memset(unpack_state().in_buf, 0, sizeof unpack_state().in_buf);
    const Bytes out = unpack(packed, bound);
    EXPECT_GE(out.size(), 258 * (1 + packed.size() * 8 - used_bits));
    EXPECT_LE(out.size(), bound);
}

TEST(DecoderStream, LongEntryFlushesInsideTheLoop)
{
    const uint32_t size = 2300000;  // more than two windows: flushes with the write position on either side
    LzStream s;
    Bytes want = pseudo_random(4096, 11);
    s.tables().literals(want);
    while (want.size() < size) {
        const uint32_t n = std::min<uint32_t>(258, size - static_cast<uint32_t>(want.size()));
        if (n < 3) {
            s.literal(want[want.size() - 4096]);
            copy_back(want, 1, 4096);
            continue;
        }
        s.match(n, 4096);
        copy_back(want, n, 4096);
    }
    EXPECT_TRUE(unpack(s, size) == want);
}

// Once the window has filled, the bytes after the write position are the
// oldest history: a match of the longest distance, or of distance 0 from a
// ring slot never filled, reads them right after another match has been
// copied, with the fast loop running.
TEST(DecoderStream, MatchesInAFilledWindowLeaveTheOldestBytesAsTheyWere)
{
    LzStream s;
    Bytes want = pseudo_random(UNPACK_WINDOW_SIZE + 1000, 12);
    s.tables().literals(want);
    s.match(3, 8);
    copy_back(want, 3, 8);
    s.recent(1, 6);  // slot 3: never filled, distance 0 is a whole window back
    copy_back(want, 6, UNPACK_WINDOW_SIZE);
    for (uint32_t k = 0; k < 3000; ++k) {
        const uint32_t near = 3 + k % 40;
        const uint32_t far = UNPACK_WINDOW_SIZE - k % 37;
        s.match(3 + k % 5, near);
        copy_back(want, 3 + k % 5, near);
        s.match(5 + k % 7, far);  // 5 at least: the distance adds 2 to the length
        copy_back(want, 5 + k % 7, far);
    }
    const Bytes tail = pseudo_random(4000, 13);
    s.literals(tail);
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_TRUE(unpack(s, static_cast<uint32_t>(want.size())) == want);
}

TEST(DecoderStream, WindowWrapsAcrossSolidEntries)
{
    const uint32_t first_size = 1048000;
    const Bytes p = pseudo_random(first_size, 5);
    LzStream first;
    first.tables().literals(p);
    ASSERT_TRUE(unpack(first, first_size) == p);

    // 576 bytes fill the window's end, the rest wraps to its start, a match
    // among them running across the end; one flush hands them out in order.
    Bytes q = pseudo_random(400, 6);
    LzStream second;
    second.literals(q).match(258, 400);
    copy_back(q, 258, 400);
    const Bytes tail = pseudo_random(342, 8);
    second.literals(tail);
    q.insert(q.end(), tail.begin(), tail.end());
    ASSERT_EQ(q.size(), 1000u);
    ASSERT_TRUE(unpack(second, 1000, true) == q);

    // A whole window back is the byte already at the write position, and so
    // is distance 0 from a ring slot never filled.
    LzStream third;
    third.match(5, UNPACK_WINDOW_SIZE);
    third.recent(2, 4);  // slot 3: never filled
    EXPECT_EQ(unpack(third, 9, true), Bytes(p.begin() + 424, p.begin() + 433));
}

TEST(DecoderStream, AudioModeInterleavesChannelsAndKeepsTheLzState)
{
    LzStream s;
    s.tables().literals(bytes_of("abcd")).match(3, 2);
    Bytes want = bytes_of("abcdcdc");

    AudioState audio{};
    int channel = 0;
    auto audio_byte = [&](int channels, uint32_t symbol) {
        s.w.put(symbol, 9);
        want.push_back(decode_audio_byte(audio, channel, static_cast<int>(symbol)));
        channel = (channel + 1) % channels;
    };
    s.new_tables();
    put_table_set(s.w, std::vector<uint8_t>(3 * AUDIO_SYMBOLS, 9), true, 3);
    for (uint32_t i = 0; i < 40; ++i)
        audio_byte(3, (i * 53 + 7) & 255);
    ASSERT_EQ(channel, 1);
    s.w.put(SYM_AUDIO_NEW_TABLES, 9);  // one channel now: back to channel 0
    put_table_set(s.w, std::vector<uint8_t>(AUDIO_SYMBOLS, 9), true, 1);
    channel = 0;
    for (uint32_t i = 0; i < 10; ++i)
        audio_byte(1, (i * 29 + 200) & 255);
    s.w.put(SYM_AUDIO_NEW_TABLES, 9);
    s.tables();
    s.repeat_last();  // the match from before the audio part
    copy_back(want, 3, 2);
    EXPECT_EQ(unpack(s, static_cast<uint32_t>(want.size())), want);
}

TEST(DecoderStream, LongAudioRunsGiveTheBytesAndStateOfTheBytewisePredictor)
{
    // Codes of 4, 8 and 12 bits (longer than one table lookup covers), long
    // runs of every channel count that cross refills and adaptations, table
    // sets that change the count mid-round, and a stretch of LZ between. The
    // table-set symbol has a long code, or one as short as the commonest
    // symbols', so that it ends a round within a pair of short codes.
    uint32_t seed = 77;
    for (const uint8_t new_tables_length : {12, 4}) {
        for (int channels = 1; channels <= 4; ++channels) {
            SCOPED_TRACE(channels);
            SCOPED_TRACE(new_tables_length);
            std::vector<uint8_t> channel_lengths(AUDIO_SYMBOLS, 12);
            std::fill(channel_lengths.begin(), channel_lengths.begin() + 8, 4);
            std::fill(channel_lengths.begin() + 8, channel_lengths.begin() + 72, 8);
            channel_lengths[SYM_AUDIO_NEW_TABLES] = new_tables_length;
            const CanonicalCode code = canonical_code(channel_lengths);
            LzStream s;
            s.tables().literals(bytes_of("LZ first"));
            Bytes want = bytes_of("LZ first");
            AudioState audio{};
            int channel = 0;
            const int counts[] = {20011, 7, 9001};
            for (int part = 0; part < 3; ++part) {
                const int n = part == 1 ? (channels % 4) + 1 : channels;  // another count in the middle
                std::vector<uint8_t> part_lengths;
                for (int c = 0; c < n; ++c)
                    part_lengths.insert(part_lengths.end(), channel_lengths.begin(), channel_lengths.end());
                s.new_tables();
                put_table_set(s.w, part_lengths, true, n);
                if (channel >= n)
                    channel = 0;
                for (int i = 0; i < counts[part]; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    const uint32_t r = seed >> 16;
                    const uint32_t symbol = r % 8 == 0 ? (r >> 3) % 256 : (r >> 3) % 16;
                    put_symbol(s.w, code, symbol);
                    want.push_back(decode_audio_byte(audio, channel, static_cast<int>(symbol)));
                    channel = (channel + 1) % n;
                }
                // Back through LZ before the next part.
                put_symbol(s.w, code, SYM_AUDIO_NEW_TABLES);
                s.tables().literals(bytes_of("lz"));
                want.push_back('l');
                want.push_back('z');
            }
            ASSERT_EQ(unpack(s, static_cast<uint32_t>(want.size())), want);
            const AudioState& got = unpack_state().audio;
            EXPECT_EQ(got.channel_delta, audio.channel_delta);
            for (int c = 0; c < 4; ++c) {
                SCOPED_TRACE(c);
                const ChannelState& a = got.channels[c];
                const ChannelState& b = audio.channels[c];
                EXPECT_EQ(a.last_value, b.last_value);
                EXPECT_EQ(a.byte_count, b.byte_count);
                EXPECT_EQ(std::memcmp(a.history, b.history, sizeof a.history), 0);
                EXPECT_EQ(std::memcmp(a.weight, b.weight, sizeof a.weight), 0);
                EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "the whole record";
            }
        }
    }
}

// Table sets of random length symbols (every kind, runs past the set's end,
// a repeat first), sent with a random length code whose long codes take the
// long way, in both modes, with and without the keep flag, and some of them
// read across a refill of the input: the lengths they leave are the
// format's, and those past the set's size keep their old values or, without
// the keep flag, are 0.
TEST(DecoderStream, RandomTableSetsLeaveTheFormatsLengths)
{
    std::mt19937 rng(5);
    const std::vector<uint8_t> flat = flat_lz_lengths();
    for (int round = 0; round < 60; ++round) {
        const bool audio = rng() % 2;
        const int channels = 1 + static_cast<int>(rng() % 4);
        const bool keep = rng() % 2;
        const uint32_t size = audio ? AUDIO_SYMBOLS * static_cast<uint32_t>(channels) : LZ_TABLE_SET_SIZE;

        // A length code with every symbol in it, reshaped at random.
        std::vector<uint8_t> code_lengths(LENGTH_CODE_SYMBOLS, 5);
        auto kraft = [&] {
            uint32_t k = 0;  // in units of 2^-15
            for (uint8_t len : code_lengths)
                k += 1u << (15 - len);
            return k;
        };
        for (int k = 0; k < 40; ++k) {
            const size_t s = rng() % LENGTH_CODE_SYMBOLS;
            const uint8_t old = code_lengths[s];
            code_lengths[s] = static_cast<uint8_t>(1 + rng() % 15);
            if (kraft() > (1u << 15))
                code_lengths[s] = old;
        }
        const CanonicalCode code = canonical_code(code_lengths);

        // The entry: literals, then the table set as its end-of-entry symbol.
        const uint32_t literals = round % 2 ? 6500 + rng() % 1200 : rng() % 100;
        LzStream s;
        s.tables();
        const Bytes bytes = pseudo_random(literals, static_cast<uint32_t>(round));
        s.literals(bytes).new_tables();
        put_table_set_header(s.w, audio, keep, channels);
        for (uint8_t len : code_lengths)
            s.w.put(len, 4);
        std::vector<uint8_t> before(MAX_TABLE_SET_SIZE, 0);
        std::copy(flat.begin(), flat.end(), before.begin());
        // Without the keep flag the old lengths are all cleared first.
        std::vector<uint8_t> want = keep ? before : std::vector<uint8_t>(MAX_TABLE_SET_SIZE, 0);
        for (uint32_t i = 0; i < size;) {
            const uint32_t r = rng() % 100;
            uint32_t n = 0;
            uint8_t value = 0;
            if (r < 60 || (r < 75 && i == 0 && round % 3)) {
                const uint32_t sym = rng() % 16;
                put_symbol(s.w, code, sym);
                want[i] = static_cast<uint8_t>((sym + (keep ? before[i] : 0)) & 15);
                i += 1;
                continue;
            }
            if (r < 75) {
                const uint32_t extra = rng() % 4;
                put_symbol(s.w, code, 16);
                s.w.put(extra, 2);
                n = 3 + extra;
                value = i > 0 ? want[i - 1] : 0;
            } else if (r < 87) {
                const uint32_t extra = rng() % 8;
                put_symbol(s.w, code, 17);
                s.w.put(extra, 3);
                n = 3 + extra;
            } else {
                const uint32_t extra = rng() % 128;
                put_symbol(s.w, code, 18);
                s.w.put(extra, 7);
                n = 11 + extra;
            }
            for (; n > 0 && i < size; --n)
                want[i++] = value;
        }
        s.w.put(0, 32);
        s.w.put(0, 32);
        ASSERT_EQ(unpack(s, literals), bytes) << "round " << round;
        const UnpackState& st = unpack_state();
        EXPECT_EQ(st.audio_mode, audio) << "round " << round;
        for (uint32_t i = 0; i < MAX_TABLE_SET_SIZE; ++i)
            ASSERT_EQ(st.prev_lengths[i], want[i]) << "round " << round << ", length " << i;
    }
}
