// The RAR 2.0 decoder: LZ and audio modes over a 1 MiB sliding window.
#pragma once
#include <cstdint>

// Where decoded bytes go: `write` is handed each run of them in order (a run
// never passes the window's end, so one flush may give two) and returns 0 to
// end the entry there.
struct UnpackSink {
    int (*write)(void* context, const uint8_t* bytes, uint32_t count);
    void* context;
};

// Decodes one entry. Packed bytes come through read_packed() (extract.h),
// which the caller has bounded to the entry's PACK_SIZE. Decoded bytes go to
// the sink as the window fills; with no sink the entry is decoded only to
// keep a solid archive's window current. A stream that runs past
// unpacked_size hands out nothing of its last flush. The decoder state
// outlives the call: an entry with entry_solid set continues the previous
// entry's stream.
void unpack20_to_sink(uint8_t* window, uint32_t unpacked_size, int entry_solid, const UnpackSink* sink);

// The whole-block form: decoded bytes are appended to `output` (capacity
// unpacked_size) and counted in *produced; no output, no sink.
void unpack20(uint8_t* window, uint32_t unpacked_size, int entry_solid, uint8_t* output,
              uint32_t* produced);
