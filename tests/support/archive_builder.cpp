/*
 * Assembles RAR archives in a byte vector. A constructor writes the marker and main header;
 * file(), block() and block_claiming() then append at the end and return the builder, so calls
 * chain in archive order. Headers start with a zero HEAD_CRC that is patched once the bytes it
 * covers are in place, so a later change to a covered field needs put_head_crc again.
 */
#include "tests/support/archive_builder.h"

#include <algorithm>

#include "archive/format/crc32.h"

namespace {

// Appends the low 16 bits, low byte first; higher bits are dropped, so 0x12345 comes out as 45 23.
void put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// HEAD_CRC of the block at `start`: the low 16 bits of the CRC-32 of its
// bytes from HEAD_TYPE up to `end`.
void put_head_crc(std::vector<uint8_t>& out, size_t start, size_t end)
{
    const uint32_t crc = crc32_of(out.data() + start + 2, end - start - 2);
    out[start] = crc & 0xFF;
    out[start + 1] = (crc >> 8) & 0xFF;
}

}  // namespace

std::vector<uint8_t> to_bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Both markers are 7 bytes long, so the main header starts at offset 7 and its 13 fixed bytes end
// at 20, an offset the other constructor relies on too.
ArchiveBuilder::ArchiveBuilder(uint16_t main_flags, size_t main_extra, bool morvak)
{
    // The explicit length keeps the marker's closing zero byte, where a plain C string would stop.
    const std::string marker = morvak ? std::string("Morvak!") : std::string("Rar!\x1A\x07\x00", 7);
    bytes_.assign(marker.begin(), marker.end());
    put16(bytes_, 0);  // HEAD_CRC
    bytes_.push_back(0x73);
    put16(bytes_, main_flags);
    put16(bytes_, static_cast<uint32_t>(13 + main_extra));
    put16(bytes_, 0);
    put32(bytes_, 0);
    bytes_.insert(bytes_.end(), main_extra, 0xEE);
    // With an archive comment (0x02) HEAD_CRC covers the 13 fixed bytes only.
    put_head_crc(bytes_, 7, (main_flags & 0x02) ? 20 : bytes_.size());
}

ArchiveBuilder::ArchiveBuilder(uint16_t main_flags, const std::vector<uint8_t>& main_extra)
    : ArchiveBuilder(main_flags, main_extra.size())
{
    // The delegated constructor reserved these bytes as 0xEE filler. Overwriting them outdates a
    // CRC that covers them, hence the second put_head_crc.
    std::copy(main_extra.begin(), main_extra.end(), bytes_.begin() + 20);
    put_head_crc(bytes_, 7, (main_flags & 0x02) ? 20 : bytes_.size());
}

ArchiveBuilder& ArchiveBuilder::file(const TestEntry& e)
{
    const uint32_t unp_size = e.unp_size < 0 ? static_cast<uint32_t>(e.data.size())
                                             : static_cast<uint32_t>(e.unp_size);
    const uint32_t crc = e.file_crc < 0 ? crc32_of(e.data.data(), e.data.size())
                                        : static_cast<uint32_t>(e.file_crc);
    // 32 is the size of the fixed fields, so a 5-byte name without extra gives 37. A negative
    // delta works through unsigned wraparound: 37 with a delta of -4 gives 33.
    const uint32_t head_size =
        32 + static_cast<uint32_t>(e.name.size() + e.extra.size()) + e.head_size_delta;
    const size_t start = bytes_.size();
    put16(bytes_, 0);
    bytes_.push_back(0x74);
    put16(bytes_, e.flags);
    put16(bytes_, head_size);
    put32(bytes_, static_cast<uint32_t>(e.data.size()));
    put32(bytes_, unp_size);
    bytes_.push_back(e.host_os);
    put32(bytes_, crc);
    put32(bytes_, e.ftime);
    bytes_.push_back(e.unp_ver);
    bytes_.push_back(e.method);
    put16(bytes_, static_cast<uint32_t>(e.name.size()));
    put32(bytes_, e.attr);
    bytes_.insert(bytes_.end(), e.name.begin(), e.name.end());
    // With a file comment (0x08) HEAD_CRC ends at the name.
    const size_t name_end = bytes_.size();
    bytes_.insert(bytes_.end(), e.extra.begin(), e.extra.end());
    // The data is not appended yet, so bytes_.size() is the real end of the header. A HEAD_SIZE
    // claiming more is cut there, which keeps the CRC from reading past the vector.
    const size_t header_end = start + head_size < bytes_.size() ? start + head_size : bytes_.size();
    put_head_crc(bytes_, start, (e.flags & 0x08) ? name_end : header_end);
    if (e.head_crc >= 0) {
        bytes_[start] = e.head_crc & 0xFF;
        bytes_[start + 1] = (e.head_crc >> 8) & 0xFF;
    }
    bytes_.insert(bytes_.end(), e.data.begin(), e.data.end());
    return *this;
}

ArchiveBuilder& ArchiveBuilder::file(const std::string& name, const std::string& text)
{
    TestEntry e;
    e.name = name;
    e.data = to_bytes(text);
    return file(e);
}

ArchiveBuilder& ArchiveBuilder::block(uint8_t type, uint16_t flags, uint16_t head_size, uint32_t pack_size)
{
    const size_t start = bytes_.size();
    put16(bytes_, 0);
    bytes_.push_back(type);
    put16(bytes_, flags);
    put16(bytes_, head_size);
    if (flags & 0x8000)
        put32(bytes_, pack_size);
    // With LONG_BLOCK set 11 bytes are already written, so a head_size of 20 adds 9 zeros.
    while (bytes_.size() < start + head_size)
        bytes_.push_back(0);
    if (flags & 0x8000)
        bytes_.insert(bytes_.end(), pack_size, 0x55);
    // An old-style sub-block's HEAD_CRC covers its data as well.
    put_head_crc(bytes_, start, type == 0x77 ? bytes_.size() : start + head_size);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::block_claiming(uint8_t type, uint16_t head_size, uint32_t pack_size)
{
    block(type, 0x8000, head_size, 0);
    // The block carries no data and ends the vector, so it starts head_size bytes back, with
    // PACK_SIZE behind its 7 common bytes. This needs a head_size of at least 11.
    const size_t field = bytes_.size() - head_size + 7;
    for (int i = 0; i < 4; ++i)
        bytes_[field + i] = (pack_size >> (8 * i)) & 0xFF;
    // PACK_SIZE lies within the covered bytes, so the CRC from block() no longer fits.
    put_head_crc(bytes_, field - 7, field - 7 + head_size);
    return *this;
}
