// Builds small RAR 2.0 archives in memory, byte by byte, for the reader's tests.
// Every header gets its right HEAD_CRC unless a test asks for another.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TestEntry {
    std::string name;
    std::vector<uint8_t> data;         // stored as it is (METHOD 0x30 unless `method` says otherwise)
    uint8_t method = 0x30;
    uint8_t unp_ver = 20;
    uint16_t flags = 0x8000;           // LONG_BLOCK
    int64_t unp_size = -1;             // -1: data.size()
    int64_t file_crc = -1;             // -1: the data's CRC-32
    std::vector<uint8_t> extra;        // bytes between the name and the data (HEAD_SIZE grows)
    int head_size_delta = 0;           // added to HEAD_SIZE after everything else
    int32_t head_crc = -1;             // -1: the right HEAD_CRC
    uint8_t host_os = 2;               // Windows
    uint32_t ftime = 0;                // MS-DOS date and time
    uint32_t attr = 0x20;              // the archive attribute
};

class ArchiveBuilder {
public:
    // The marker and a main header (HEAD_SIZE 13 + extra bytes after its fixed part).
    explicit ArchiveBuilder(uint16_t main_flags = 0, size_t main_extra = 0, bool morvak = false);
    // The same with the bytes after the main header's fixed part given (an archive comment).
    ArchiveBuilder(uint16_t main_flags, const std::vector<uint8_t>& main_extra);

    ArchiveBuilder& file(const TestEntry& entry);
    ArchiveBuilder& file(const std::string& name, const std::string& text);
    // A block of any type: the 7 common bytes, PACK_SIZE when LONG_BLOCK is set, padding
    // up to head_size, then pack_size bytes of data.
    ArchiveBuilder& block(uint8_t type, uint16_t flags, uint16_t head_size, uint32_t pack_size = 0);
    // The same block claiming pack_size bytes of data without them following.
    ArchiveBuilder& block_claiming(uint8_t type, uint16_t head_size, uint32_t pack_size);

    std::vector<uint8_t> bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> to_bytes(const std::string& text);
