// CRC-32 (ISO-HDLC: reflected polynomial 0xEDB88320), as ZIP, PNG and RAR use
// it. Its tables are made at compile time: nothing needs to be called first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Runs the register over `count` bytes. No preset, no final complement:
// callers start from 0xFFFFFFFF and complement the result.
uint32_t crc32_update(uint32_t reg, const uint8_t* bytes, size_t count);

// The finished checksum of a whole buffer (preset and complement included).
uint32_t crc32_of(const uint8_t* bytes, size_t count);

// Moves CRC registers on by runs of zero bytes, up to `most` bytes long, at
// the cost of one multiplication each. With it, the CRC of any piece of a run
// of bytes follows from the registers before and after the piece, without
// going over the piece again: after ^ shift(before ^ start, length) is the
// register over the piece from `start`.
class Crc32Shift {
public:
    explicit Crc32Shift(size_t most);
    uint32_t operator()(uint32_t reg, size_t count) const;  // count <= most

private:
    std::vector<uint32_t> power_;  // power_[n]: x^(8 n) mod P, reflected
};
