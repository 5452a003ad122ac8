// The committed golden digests (tests/golden/digests.txt), embedded into
// golden_test at build time: the test reads no file.
#pragma once
#include <cstdint>

extern const uint8_t golden_digests_file[];
extern const uint32_t golden_digests_file_size;
