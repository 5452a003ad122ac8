#include "archive/decode/audio_predictor.h"

#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "archive/cpu/cpu_features.h"

namespace {

static_assert(AUDIO_ADAPT_INTERVAL == 32, "records are summed in four blocks of 8");

// Adds the errors of the records [from, to) to sum.
void add_records_plain(const ChannelState& v, uint32_t from, uint32_t to, uint32_t (&sum)[11])
{
    for (uint32_t t = from; t < to; ++t) {
        const int8_t* r = v.record_d1 + t;  // r[AUDIO_LEAD]: record t
        const int32_t e = 8 * v.record_symbol[t];
        const int32_t x[5] = {r[4], r[4] - r[3], r[3] - r[2], r[2] - r[1], v.record_cross[t]};
        sum[0] += static_cast<uint32_t>(std::abs(e));
        for (int j = 0; j < 5; ++j) {
            sum[2 * j + 1] += static_cast<uint32_t>(std::abs(e - x[j]));
            sum[2 * j + 2] += static_cast<uint32_t>(std::abs(e + x[j]));
        }
    }
}

#if defined(__SSE2__)
// The sums of four vectors of 32-bit lanes, one per lane of the result.
__m128i sum4(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
    const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
    return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Adds to sum the 16-bit lanes of each of the 11 vectors, one vector a sum.
void add_lanes(const __m128i (&acc)[11], uint32_t (&sum)[11])
{
    __m128i wide[12];
    for (int i = 0; i < 11; ++i)
        wide[i] = _mm_madd_epi16(acc[i], _mm_set1_epi16(1));
    wide[11] = _mm_setzero_si128();
    alignas(16) uint32_t part[12];
    for (int g = 0; g < 3; ++g)
        _mm_store_si128(reinterpret_cast<__m128i*>(part + 4 * g),
                        sum4(wide[4 * g], wide[4 * g + 1], wide[4 * g + 2], wide[4 * g + 3]));
    for (int i = 0; i < 11; ++i)
        sum[i] += part[i];
}

__m128i abs16(__m128i x)
{
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

// Eight signed bytes widened to 16 bits.
__m128i load8(const int8_t* p)
{
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
}

// The errors of a whole window of records, added to sum. The adaptation
// waits for this, so the work is laid out wide: eight records at a time,
// each sum kept in 16-bit lanes across the four blocks (a lane adds at most
// 4 values of at most 1279, so none overflows) and widened once at the end.
// A block's inputs and the 11 sums fit the 16 vector registers.
void add_window_sse2(const ChannelState& v, uint32_t (&sum)[11])
{
    __m128i acc[11];
    for (__m128i& a : acc)
        a = _mm_setzero_si128();
    for (int b = 0; b < AUDIO_ADAPT_INTERVAL / 8; ++b) {
        const int8_t* r = v.record_d1 + 8 * b;  // r[AUDIO_LEAD]: the block's first record
        const __m128i e = _mm_slli_epi16(load8(v.record_symbol + 8 * b), 3);
        const __m128i d1 = load8(r + 4);
        const __m128i p1 = load8(r + 3);
        const __m128i p2 = load8(r + 2);
        const __m128i p3 = load8(r + 1);
        const __m128i x[5] = {d1, _mm_sub_epi16(d1, p1), _mm_sub_epi16(p1, p2), _mm_sub_epi16(p2, p3),
                              load8(v.record_cross + 8 * b)};
        acc[0] = _mm_add_epi16(acc[0], abs16(e));
        for (int j = 0; j < 5; ++j) {
            acc[2 * j + 1] = _mm_add_epi16(acc[2 * j + 1], abs16(_mm_sub_epi16(e, x[j])));
            acc[2 * j + 2] = _mm_add_epi16(acc[2 * j + 2], abs16(_mm_add_epi16(e, x[j])));
        }
    }
    add_lanes(acc, sum);
}

#if defined(__GNUC__)
#define QUINDORA_AUDIO_AVX2 1
// Sixteen signed bytes widened to 16 bits.
__attribute__((target("avx2"))) __m256i load16(const int8_t* p)
{
    return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// As add_window_sse2, sixteen records at a time: two blocks. Then each
// sum's lanes are added up by a tree of pairwise additions, all 11 sums in
// two vectors of 16-bit lanes: sums 0..7 in `low`, 8..10 in `high` (its
// other lanes 0). A whole window's sum, at most 32 * 1279, fits 16 bits
// unsigned.
struct WindowLanes {
    __m128i low, high;
};

// |a| + |b|, lane by lane.
inline __attribute__((always_inline, target("avx2"))) __m256i abs_sum(__m256i a, __m256i b)
{
    return _mm256_add_epi16(_mm256_abs_epi16(a), _mm256_abs_epi16(b));
}

// The sums |e - x| and |e + x| of two blocks, lane by lane.
inline __attribute__((always_inline, target("avx2"))) __m256i minus(const __m256i (&e)[2], const __m256i (&x)[2])
{
    return abs_sum(_mm256_sub_epi16(e[0], x[0]), _mm256_sub_epi16(e[1], x[1]));
}

inline __attribute__((always_inline, target("avx2"))) __m256i plus(const __m256i (&e)[2], const __m256i (&x)[2])
{
    return abs_sum(_mm256_add_epi16(e[0], x[0]), _mm256_add_epi16(e[1], x[1]));
}

inline __attribute__((always_inline, target("avx2"))) WindowLanes window_lanes_avx2(const ChannelState& v)
{
    // Each sum is made for both blocks at once and goes into the tree of
    // horizontal adds as soon as its neighbour is there, so that few
    // vectors are live at once and none is kept in memory.
    const int8_t* const d = v.record_d1;  // d[AUDIO_LEAD]: record 0's d1
    const __m256i e[2] = {_mm256_slli_epi16(load16(v.record_symbol), 3),
                          _mm256_slli_epi16(load16(v.record_symbol + 16), 3)};
    // The first level: level[i] holds sums 2i and 2i + 1.
    __m256i level[6];
    // x_1 = d1; x_2..x_4 the differences of d1 and p1, p1 and p2, p2 and p3.
    __m256i newer[2] = {load16(d + AUDIO_LEAD), load16(d + AUDIO_LEAD + 16)};
    level[0] = _mm256_hadd_epi16(abs_sum(e[0], e[1]), minus(e, newer));
    __m256i pending = plus(e, newer);  // the sum of even index waiting for its neighbour
    for (int j = 1; j < 4; ++j) {
        const __m256i older[2] = {load16(d + AUDIO_LEAD - j), load16(d + AUDIO_LEAD + 16 - j)};
        const __m256i x[2] = {_mm256_sub_epi16(newer[0], older[0]), _mm256_sub_epi16(newer[1], older[1])};
        level[j] = _mm256_hadd_epi16(pending, minus(e, x));
        pending = plus(e, x);
        newer[0] = older[0];
        newer[1] = older[1];
    }
    const __m256i cross[2] = {load16(v.record_cross), load16(v.record_cross + 16)};
    level[4] = _mm256_hadd_epi16(pending, minus(e, cross));
    level[5] = _mm256_hadd_epi16(plus(e, cross), _mm256_setzero_si256());
    // Two levels more: lane i of each half holds sum i over that half.
    const __m256i low =
        _mm256_hadd_epi16(_mm256_hadd_epi16(level[0], level[1]), _mm256_hadd_epi16(level[2], level[3]));
    const __m256i high = _mm256_hadd_epi16(_mm256_hadd_epi16(level[4], level[5]), _mm256_setzero_si256());
    return {_mm_add_epi16(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1)),
            _mm_add_epi16(_mm256_castsi256_si128(high), _mm256_extracti128_si256(high, 1))};
}

__attribute__((target("avx2"))) void add_window_avx2(const ChannelState& v, uint32_t (&sum)[11])
{
    const WindowLanes w = window_lanes_avx2(v);
    const __m128i zero = _mm_setzero_si128();
    alignas(16) uint32_t part[12];
    _mm_store_si128(reinterpret_cast<__m128i*>(part), _mm_unpacklo_epi16(w.low, zero));
    _mm_store_si128(reinterpret_cast<__m128i*>(part + 4), _mm_unpackhi_epi16(w.low, zero));
    _mm_store_si128(reinterpret_cast<__m128i*>(part + 8), _mm_unpacklo_epi16(w.high, zero));
    for (int i = 0; i < 11; ++i)
        sum[i] += part[i];
}

// The smallest sum's index straight from the lanes: the processor finds the
// smallest of eight and its lowest index in one step.
__attribute__((target("avx2"))) int window_pick_avx2(const ChannelState& v)
{
    const WindowLanes w = window_lanes_avx2(v);
    // Lanes 3..7 of `high` are 0: fill them above every sum.
    const __m128i high = _mm_or_si128(w.high, _mm_set_epi16(-1, -1, -1, -1, -1, 0, 0, 0));
    const uint32_t a = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(w.low)));
    const uint32_t b = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(high)));
    // Each: the smallest value in bits 0..15, its index in 16..18. Keyed
    // as smallest_sum keys them, the lower key is taken without a branch:
    // which half holds the smallest follows no pattern.
    const uint32_t key_a = (a & 0xFFFF) << 4 | (a >> 16 & 7);
    const uint32_t key_b = (b & 0xFFFF) << 4 | (8 + (b >> 16 & 7));
    return static_cast<int>((key_b < key_a ? key_b : key_a) & 15);
}
#endif
#endif

bool avx2_runs()
{
#if defined(QUINDORA_AUDIO_AVX2)
    return cpu::features().avx2;
#else
    return false;
#endif
}

// The widest way this processor runs, found once.
AudioWindowSums widest_way()
{
    static const AudioWindowSums way = avx2_runs() ? AudioWindowSums::AVX2
                                       : audio_window_sums_run(AudioWindowSums::SSE2) ? AudioWindowSums::SSE2
                                                                                       : AudioWindowSums::PLAIN;
    return way;
}

// The index of the smallest sum, the lower one on ties: the smallest of the
// keys sum * 16 + index, found by a tree of comparisons.
int smallest_sum(const uint32_t (&sum)[11])
{
    uint64_t key[11];
    for (int i = 0; i < 11; ++i)
        key[i] = (uint64_t{sum[i]} << 4) | static_cast<uint64_t>(i);
    auto lower = [](uint64_t a, uint64_t b) { return a < b ? a : b; };
    const uint64_t a = lower(lower(key[0], key[1]), lower(key[2], key[3]));
    const uint64_t b = lower(lower(key[4], key[5]), lower(key[6], key[7]));
    const uint64_t c = lower(lower(key[8], key[9]), key[10]);
    return static_cast<int>(lower(lower(a, b), c) & 15);
}

// Ends the window: the next one's first records, and the weight of `pick`
// nudged. Returns the nudge made: `pick`, or 0 where the weight is at its limit.
int end_window(ChannelState& v, int pick)
{
    // The next window's first bytes take their d2..d4 from this one's last
    // d1, and its first byte's d1 from the spare slot where a batch left it.
    for (int i = 0; i <= AUDIO_LEAD; ++i)
        v.record_d1[i] = v.record_d1[AUDIO_ADAPT_INTERVAL + i];
    // Index 2j - 1 steps weight j down, 2j steps it up, within -17..16; 0
    // keeps them all (as a step of 0 of the first). Worked out without a
    // branch, as the pick follows no pattern.
    const int j = (pick - (pick > 0)) / 2;
    const int32_t step = (pick > 0) * (1 - 2 * (pick & 1));
    const int32_t k = v.weight[j] + step;
    const bool within = k >= -17 && k <= 16;
    v.weight[j] = within ? k : v.weight[j];
    return within ? pick : 0;
}

// audio_adapt_window the AVX2 way in one call, and the others apart: the
// decoder adapts every 32 bytes of a channel, so a call between the two
// steps and the frame that only the narrower ways need stay off its path.
#if defined(QUINDORA_AUDIO_AVX2)
__attribute__((target("avx2"))) int adapt_window_avx2(ChannelState& v)
{
    return end_window(v, window_pick_avx2(v));
}
#endif

__attribute__((noinline)) int adapt_window_narrow(ChannelState& v, AudioWindowSums way)
{
    return end_window(v, audio_window_pick(v, way));
}

}  // namespace

void audio_sum_errors(ChannelState& v)
{
    const uint32_t filled = v.byte_count % AUDIO_ADAPT_INTERVAL;
    if (v.summed < filled)
        add_records_plain(v, v.summed, filled, v.error_sum);
    v.summed = filled;
}

void audio_adapt(ChannelState& v)
{
    uint32_t any = 0;
    for (uint32_t sum : v.error_sum)
        any |= sum;
    int pick;
    if (v.summed == 0 && any == 0) {
        // No record summed yet (as the decoder has it): the sums are all 0
        // and stay so, and the window alone decides.
        pick = audio_window_pick(v, widest_way());
    } else {
        if (v.summed == 0)
            audio_window_sums(v, v.error_sum, widest_way());
        else
            add_records_plain(v, v.summed, AUDIO_ADAPT_INTERVAL, v.error_sum);
        pick = smallest_sum(v.error_sum);
        for (uint32_t& sum : v.error_sum)
            sum = 0;
        v.summed = 0;
    }
    end_window(v, pick);
}

int audio_adapt_window(ChannelState& v)
{
    const AudioWindowSums way = widest_way();
#if defined(QUINDORA_AUDIO_AVX2)
    if (way == AudioWindowSums::AVX2)
        return adapt_window_avx2(v);
#endif
    return adapt_window_narrow(v, way);
}

void audio_settle(ChannelState& v)
{
    if (v.byte_count == 0)
        return;
    const uint32_t n = (v.byte_count - 1) % AUDIO_ADAPT_INTERVAL;
    // The value was the prediction (a byte) less the symbol.
    const int32_t s = static_cast<uint8_t>(v.record_symbol[n]);
    v.last_value = static_cast<int32_t>((static_cast<uint32_t>(v.last_value) + static_cast<uint32_t>(s)) & 0xFF) - s;
    const int8_t* r = v.record_d1 + n;  // r[AUDIO_LEAD]: the last byte
    v.history[0] = r[4];
    v.history[1] = r[4] - r[3];
    v.history[2] = r[3] - r[2];
    v.history[3] = r[2] - r[1];
}

bool audio_window_sums_run(AudioWindowSums way)
{
    switch (way) {
    case AudioWindowSums::PLAIN: return true;
#if defined(__SSE2__)
    case AudioWindowSums::SSE2: return true;
#endif
    case AudioWindowSums::AVX2: return avx2_runs();
    default: return false;
    }
}

void audio_window_sums(const ChannelState& v, uint32_t (&sum)[11], AudioWindowSums way)
{
    switch (way) {
#if defined(__SSE2__)
    case AudioWindowSums::SSE2: add_window_sse2(v, sum); return;
#if defined(QUINDORA_AUDIO_AVX2)
    case AudioWindowSums::AVX2: add_window_avx2(v, sum); return;
#endif
#endif
    default: add_records_plain(v, 0, AUDIO_ADAPT_INTERVAL, sum); return;
    }
}

int audio_window_pick(const ChannelState& v, AudioWindowSums way)
{
#if defined(QUINDORA_AUDIO_AVX2)
    if (way == AudioWindowSums::AVX2)
        return window_pick_avx2(v);
#endif
    uint32_t sum[11] = {};
    audio_window_sums(v, sum, way);
    return smallest_sum(sum);
}
