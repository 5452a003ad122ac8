// What the processor can do beyond its architecture's baseline, asked in one
// place. Code compiled for an extension runs only where this says the
// processor has it; everything else runs everywhere.
#pragma once

namespace cpu {

struct Features {
    bool bmi2 = false;    // x86: shifts by a variable count without flags (shlx, shrx)
    bool avx2 = false;    // x86: 256-bit integer vectors
    bool pclmul = false;  // x86: carry-less multiplication (pclmulqdq)
};

// Asked of the processor at the first call, the same answer afterwards, on
// any thread. All false where the compiler cannot ask.
const Features& features();

}  // namespace cpu
