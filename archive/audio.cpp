#include "archive/audio.h"

void audio_adapt(ChannelState& v)
{
    int pick = 0;
    for (int i = 1; i < 11; ++i)
        if (v.error_sum[i] < v.error_sum[pick])
            pick = i;
    for (uint32_t& sum : v.error_sum)
        sum = 0;
    if (pick == 0)
        return;
    int32_t& k = v.weight[(pick - 1) / 2];
    if (pick % 2 == 1) {
        if (k >= -16)
            --k;
    } else if (k <= 15) {
        ++k;
    }
}
