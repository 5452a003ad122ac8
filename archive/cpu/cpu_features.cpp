/*
 * Asks the processor once which extensions it has and hands every caller that answer.
 */
#include "archive/cpu/cpu_features.h"

namespace cpu {

namespace {

Features ask()
{
    Features f;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // Needed in case a static constructor gets here before the compiler runtime's own set-up.
    __builtin_cpu_init();
    f.bmi2 = __builtin_cpu_supports("bmi2") != 0;
    f.avx2 = __builtin_cpu_supports("avx2") != 0;
    f.pclmul = __builtin_cpu_supports("pclmul") != 0;
#endif
    return f;
}

}  // namespace

const Features& features()
{
    static const Features asked = ask();
    return asked;
}

}  // namespace cpu
