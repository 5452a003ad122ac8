// CRC-32 (ISO-HDLC: reflected polynomial 0xEDB88320), as ZIP, PNG and RAR use
// it. Its tables are made at compile time: nothing needs to be called first.
#pragma once
#include <cstddef>
#include <cstdint>

// Runs the register over `count` bytes. No preset, no final complement:
// callers start from 0xFFFFFFFF and complement the result.
uint32_t crc32_update(uint32_t reg, const uint8_t* bytes, size_t count);

// The finished checksum of a whole buffer (preset and complement included).
uint32_t crc32_of(const uint8_t* bytes, size_t count);
