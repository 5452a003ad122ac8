/*
 * Keeps eleven error sums per channel and steers the five predictor weights by them. Errors wait
 * as records until audio_sum_errors adds them in one go, with SSE2 or a plain loop. audio_adapt
 * flushes those records first, then compares the sums, clears them and moves at most one weight by
 * one.
 */
#include "archive/audio.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

static_assert(AUDIO_ADAPT_INTERVAL % 8 == 0, "records are summed 8 at a time");

#if defined(__SSE2__)
// Sum over the records of |e - x| (sign -1) or |e + x| (sign +1). Records
// past `pending` are zero and add nothing. Each 16-bit lane sums at most
// 4 values of at most 1279, so no lane overflows before the final widening.
uint32_t sum_abs(const __m128i (&e)[AUDIO_ADAPT_INTERVAL / 8], const int16_t* x, int sign)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (int k = 0; k < AUDIO_ADAPT_INTERVAL / 8; ++k) {
        const __m128i xk = x ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8 * k)) : zero;
        const __m128i d = sign > 0 ? _mm_add_epi16(e[k], xk) : _mm_sub_epi16(e[k], xk);
        // SSE2 has no 16-bit absolute value, so this takes the larger of d and -d.
        acc = _mm_add_epi16(acc, _mm_max_epi16(d, _mm_sub_epi16(zero, d)));
    }
    __m128i s = _mm_madd_epi16(acc, _mm_set1_epi16(1));
    // Swapping halves, then neighbours, leaves the total of all four lanes in the lowest.
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

void add_pending(ChannelState& v)
{
    __m128i e[AUDIO_ADAPT_INTERVAL / 8];
    for (int k = 0; k < AUDIO_ADAPT_INTERVAL / 8; ++k)
        e[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.pending_error + 8 * k));
    v.error_sum[0] += sum_abs(e, nullptr, -1);
    for (int j = 0; j < 5; ++j) {
        v.error_sum[2 * j + 1] += sum_abs(e, v.pending_input[j], -1);
        v.error_sum[2 * j + 2] += sum_abs(e, v.pending_input[j], +1);
    }
}
#else
void add_pending(ChannelState& v)
{
    for (uint32_t t = 0; t < v.pending; ++t) {
        const int32_t e = v.pending_error[t];
        v.error_sum[0] += static_cast<uint32_t>(std::abs(e));
        for (int j = 0; j < 5; ++j) {
            const int32_t x = v.pending_input[j][t];
            v.error_sum[2 * j + 1] += static_cast<uint32_t>(std::abs(e - x));
            v.error_sum[2 * j + 2] += static_cast<uint32_t>(std::abs(e + x));
        }
    }
}
#endif

}  // namespace

void audio_sum_errors(ChannelState& v)
{
    if (v.pending == 0)
        return;
    add_pending(v);
    v.pending = 0;
    // The SSE2 sum reads every slot whatever the count, so leftovers would be added again.
    std::memset(v.pending_error, 0, sizeof v.pending_error);
    std::memset(v.pending_input, 0, sizeof v.pending_input);
}

void audio_adapt(ChannelState& v)
{
    audio_sum_errors(v);
    int pick = 0;
    for (int i = 1; i < 11; ++i)
        if (v.error_sum[i] < v.error_sum[pick])
            pick = i;
    for (uint32_t& sum : v.error_sum)
        sum = 0;
    if (pick == 0)
        return;
    // Indexes 2j + 1 and 2j + 2 share weight[j]: pick 5 lowers weight[2], pick 6 raises it.
    int32_t& k = v.weight[(pick - 1) / 2];
    if (pick % 2 == 1) {
        // Tested before the step, so a weight can reach -17 but no lower.
        if (k >= -16)
            --k;
    } else if (k <= 15) {
        ++k;
    }
}
