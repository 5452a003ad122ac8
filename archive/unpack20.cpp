#include "archive/unpack20.h"

// Placeholder until the decoder lands: produces nothing, so the caller's
// size and CRC-32 checks reject every compressed entry.
void unpack20(uint8_t*, uint32_t, int, uint8_t*, uint32_t*) {}
