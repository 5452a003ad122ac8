// The RAR 2.0 decoder: LZ and audio modes over a 1 MiB sliding window.
//
// A decoder is an UnpackState (unpack20_state.h) with the source of its
// packed bytes and its choice of loops in it; decoders share nothing, so any
// number of them may run at once, one thread each. The game has one of
// them, unpack_state(), which unpack20() and unpack20_to_sink() decode with
// and which reads its packed bytes through read_packed() (extract.h).
#pragma once
#include <cstdint>

// Where decoded bytes go: `write` is handed each run of them in order (a run
// never passes the window's end, so one flush may give two) and returns 0 to
// end the entry there.
struct UnpackSink {
    int (*write)(void* context, const uint8_t* bytes, uint32_t count);
    void* context;
};

namespace rar20 {

struct UnpackState;

// Where a decoder's packed bytes come from: `read` copies up to n bytes
// (fewer only at the end of the entry's packed data) and returns the count.
// With no `read` there are none.
struct PackedSource {
    uint32_t (*read)(void* context, uint8_t* dst, uint32_t n);
    void* context;
};

// Which loops a decoder runs. The plain steps alone are the format's steps
// as written; the fast loops take over the common iterations and hand every
// other one back to them, giving the same bytes and leaving the same state.
// FAST_BMI2 has the LZ fast loop compiled for x86's BMI2 (variable shifts of
// one micro-op). WIDEST, the zero state's choice, is the widest the
// processor runs.
enum class DecodeLoop : uint8_t { WIDEST, PLAIN, FAST, FAST_BMI2 };
bool decode_loop_runs(DecodeLoop way);
DecodeLoop widest_decode_loop();

// Decodes one entry with decoder `st`, whose source has been bounded to the
// entry's PACK_SIZE. Decoded bytes go to the sink as the window fills; with
// no sink the entry is decoded only to keep a solid archive's window
// current. A stream that runs past unpacked_size hands out nothing of its
// last flush. The state outlives the call: an entry with entry_solid set
// continues the previous entry's stream.
void decode_entry(UnpackState& st, uint8_t* window, uint32_t unpacked_size, int entry_solid,
                  const UnpackSink* sink);

// The game's decoder (zero at program start).
UnpackState& unpack_state();

}  // namespace rar20

// Makes `source` where the game's decoder reads its packed bytes.
void unpack20_input(rar20::PackedSource source);

// decode_entry with the game's decoder.
void unpack20_to_sink(uint8_t* window, uint32_t unpacked_size, int entry_solid, const UnpackSink* sink);

// The whole-block form: decoded bytes are appended to `output` (capacity
// unpacked_size) and counted in *produced; no output, no sink.
void unpack20(uint8_t* window, uint32_t unpacked_size, int entry_solid, uint8_t* output,
              uint32_t* produced);
