// A read cursor over an archive held in memory.
#pragma once
#include <cstdint>

struct MemArchive {
    const uint8_t* data;  // first byte of the archive; not owned
    uint32_t size;        // number of bytes
    uint32_t pos;         // offset of the next byte to read
};

// A cursor over `size` bytes at `data`, positioned at 0.
MemArchive open_archive(const uint8_t* data, uint32_t size);

// All-or-nothing read: copies exactly n bytes and advances, or copies
// nothing (n == 0, or fewer than n bytes left) and returns 0.
uint32_t read_bytes(MemArchive* archive, uint8_t* dst, uint32_t n);
