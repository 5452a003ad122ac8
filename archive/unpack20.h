// The RAR 2.0 decoder: LZ and audio modes over a 1 MiB sliding window.
#pragma once
#include <cstdint>

// Decodes one entry. Packed bytes come through read_packed() (extract.h),
// which the caller has bounded to the entry's PACK_SIZE. Decoded bytes are
// appended to `output` (capacity unpacked_size) and counted in *produced; with
// no output the entry is decoded only to keep a solid archive's window current.
// The decoder state outlives the call: an entry with entry_solid set continues
// the previous entry's stream.
void unpack20(uint8_t* window, uint32_t unpacked_size, int entry_solid, uint8_t* output,
              uint32_t* produced);
