// The RAR 2.0 block layout, every fact of it that the game's lookup, the
// tool's reader, the packer and the tool share: the marker, block types and
// flag bits, header sizes, the method of each level, the two walks' extent
// rules, volume names, DOS times and attributes. All multi-byte fields are
// little-endian. The packed data's own constants are in rar20_format.h.
#pragma once
#include <cstdint>
#include <string>

#include "archive/format/archive_error.h"

// ---- marker -------------------------------------------------------------------

constexpr uint32_t MARKER_SIZE = 7;
constexpr uint8_t RAR_MARKER[MARKER_SIZE] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};  // "Rar!" 1A 07 00
constexpr uint8_t ALT_MARKER[MARKER_SIZE] = {'M', 'o', 'r', 'v', 'a', 'k', '!'};         // read alike

// Whether the MARKER_SIZE bytes at p are either marker.
bool is_marker(const uint8_t* p);

// ---- blocks -------------------------------------------------------------------

// HEAD_TYPE.
constexpr uint8_t BLOCK_MAIN = 0x73;
constexpr uint8_t BLOCK_FILE = 0x74;
constexpr uint8_t BLOCK_COMMENT = 0x75;  // a comment, inside the header that holds it
constexpr uint8_t BLOCK_SUB = 0x77;
constexpr uint8_t BLOCK_END = 0x7B;

// HEAD_FLAGS of any block.
constexpr uint16_t LONG_BLOCK = 0x8000;  // four bytes of data size follow HEAD_SIZE
// ... of the main header.
constexpr uint16_t MAIN_VOLUME = 0x0001;    // one volume of a set
constexpr uint16_t MAIN_COMMENT = 0x0002;   // the archive comment follows the fixed part
constexpr uint16_t ARCHIVE_SOLID = 0x0008;  // entries continue each other's stream
// ... of a file header.
constexpr uint16_t ENTRY_SPLIT_BEFORE = 0x0001;  // continues from the previous volume
constexpr uint16_t ENTRY_SPLIT_AFTER = 0x0002;   // continues in the next volume
constexpr uint16_t ENTRY_ENCRYPTED = 0x0004;
constexpr uint16_t ENTRY_COMMENT = 0x0008;       // a file comment follows the name
constexpr uint16_t ENTRY_SOLID = 0x0010;         // continues the previous entry's stream
constexpr uint16_t ENTRY_DICTIONARY_MASK = 0x00E0;
constexpr uint16_t ENTRY_DICTIONARY_1MB = 0x0080;
constexpr uint16_t ENTRY_DIRECTORY = 0x00E0;     // all dictionary bits set
constexpr uint16_t ENTRY_UNICODE = 0x0200;       // NAME holds a Unicode form after a zero byte

// Header sizes: the common fields (HEAD_CRC, HEAD_TYPE, HEAD_FLAGS,
// HEAD_SIZE), the same with LONG_BLOCK's data size, and the fixed parts.
constexpr uint32_t BLOCK_HEAD_SIZE = 7;
constexpr uint32_t LONG_BLOCK_HEAD_SIZE = 11;
constexpr uint32_t MAIN_HEADER_SIZE = 13;
constexpr uint32_t FILE_HEADER_SIZE = 32;
// A comment block: the common fields, UNP_SIZE (2 bytes), UNP_VER, METHOD,
// COMM_CRC (2 bytes: the low half of the text's CRC-32), then the data.
constexpr uint32_t COMMENT_HEADER_SIZE = 13;
constexpr uint32_t MAX_HEADER_SIZE = 0xFFFF;

// METHOD: stored, or packed at level 1 (fastest) to 5 (smallest).
constexpr uint8_t METHOD_STORE = 0x30;
constexpr int MAX_LEVEL = 5;
// The METHOD written for a level of 0 (stored) to MAX_LEVEL.
constexpr uint8_t method_for_level(int level)
{
    return static_cast<uint8_t>(METHOD_STORE + level);
}

// UNP_VER: the versions the decoder reads, and the one the packer writes.
constexpr uint8_t UNP_VER_MIN = 13;
constexpr uint8_t UNP_VER_MAX = 20;
constexpr uint8_t UNP_VER_WRITTEN = 20;

// HOST_OS, the system that made the entry, which decides how ATTR reads.
constexpr uint8_t HOST_MSDOS = 0;
constexpr uint8_t HOST_UNIX = 3;

// ATTR of an entry not made on Unix: the MS-DOS attributes.
constexpr uint32_t DOS_READ_ONLY = 0x01;
constexpr uint32_t DOS_HIDDEN = 0x02;
constexpr uint32_t DOS_SYSTEM = 0x04;
constexpr uint32_t DOS_DIRECTORY = 0x10;
constexpr uint32_t DOS_ARCHIVE = 0x20;

inline uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The fixed part of the main header.
struct MainHeader {
    uint16_t HEAD_CRC;
    uint8_t HEAD_TYPE;
    uint16_t HEAD_FLAGS;
    uint16_t HEAD_SIZE;
    uint16_t RESERVED1;
    uint32_t RESERVED2;
};

// The fixed part of a file header.
struct ArchiveEntry {
    uint16_t HEAD_CRC;
    uint8_t HEAD_TYPE;
    uint16_t HEAD_FLAGS;
    uint16_t HEAD_SIZE;
    uint32_t PACK_SIZE;
    uint32_t UNP_SIZE;
    uint8_t HOST_OS;
    uint32_t FILE_CRC;
    uint32_t FTIME;
    uint8_t UNP_VER;
    uint8_t METHOD;
    uint16_t NAME_SIZE;
    uint32_t ATTR;
};

// The fields of MAIN_HEADER_SIZE bytes at b.
MainHeader parse_main_header(const uint8_t* b);
// The fields of FILE_HEADER_SIZE bytes at b.
ArchiveEntry parse_file_header(const uint8_t* b);

// Whether an entry can be unpacked at all: UNP_VER, encryption, UNP_SIZE
// below 2^31 and, for an entry whose packed data is all here (`whole`), no
// more than its PACK_SIZE packed bytes can yield.
ArchiveError check_unpackable(const ArchiveEntry& entry, bool whole);

// ---- the two walks' extent rules ---------------------------------------------
//
// Two walks read the blocks, and they differ where the format leaves room:
//
//                               game's lookup (lookup/)    tool's reader (read/)
//   a file header's data        only with LONG_BLOCK       always, LONG_BLOCK or not
//   another block's data        with LONG_BLOCK            with LONG_BLOCK
//   HEAD_CRC                    never compared             compared (HEADER_DAMAGED)
//   a sub-block (0x77)          ends the lookup            stepped over
//   an end block (0x7B)         stepped over               ends the walk (or volume)
//
// So a file header without LONG_BLOCK is stepped over by HEAD_SIZE alone in
// the lookup, which reads its data as the next block, and by its data in the
// reader. The extent is HEAD_SIZE plus the data size, from the block's first byte.

// A block's common fields and the four bytes after them (PACK_SIZE in a
// file header, the data size in a block with LONG_BLOCK).
struct BlockHead {
    uint16_t HEAD_CRC;
    uint8_t HEAD_TYPE;
    uint16_t HEAD_FLAGS;
    uint16_t HEAD_SIZE;
    uint32_t PACK_SIZE;
};

inline uint64_t lookup_extent(const BlockHead& h)
{
    return uint64_t{h.HEAD_SIZE} + ((h.HEAD_FLAGS & LONG_BLOCK) ? h.PACK_SIZE : 0);
}

inline uint64_t reader_extent(const BlockHead& h)
{
    const bool has_data = h.HEAD_TYPE == BLOCK_FILE || (h.HEAD_FLAGS & LONG_BLOCK);
    return uint64_t{h.HEAD_SIZE} + (has_data ? h.PACK_SIZE : 0);
}

// ---- volume names -------------------------------------------------------------

// The volume after `path` in a set: NAME.rar, NAME.r00, NAME.r01, ...
// NAME.r99, NAME.s00, ... NAME.z99; empty after that. Any other name is
// followed by NAME.r00 (NAME.R00 when its extension begins in upper case).
std::string next_volume_name(const std::string& path);

// The name of volume `index` of a set whose first volume is `first`, named
// NAME.rar: NAME.r00, NAME.r01, .. NAME.r99, NAME.s00, .. NAME.z99 (the
// letter's case follows the 'r' of ".rar"). Index 0 is `first` itself. Empty
// when `first` does not end in ".rar" or the index is past NAME.z99.
std::string volume_name(const std::string& first, uint32_t index);

// ---- times and attributes -----------------------------------------------------

// FTIME is an MS-DOS date and time in the writer's local time: year - 1980
// (7 bits), month, day, hour, minute, and seconds / 2 (5 bits).
struct DosTime {
    unsigned year, month, day, hour, minute, second;
};
DosTime dos_time_fields(uint32_t ftime);

// An MS-DOS date and time in local time (TZ) for seconds since 1970, as
// archivers write it, clamped to the range the format can hold (1980 to 2107).
uint32_t dos_time_from_unix(int64_t seconds);

// Whether FTIME names a date and time that can be: month 1 to 12, a day the
// month has (2001-02-31 is none), hour to 23, minute and second to 59.
bool dos_time_valid(uint32_t ftime);

// The seconds since 1970 that FTIME names in local time, as other extractors
// read it; false for a date or time that can't be (dos_time_valid).
bool unix_time_from_dos(uint32_t ftime, int64_t& seconds);

// FTIME as it is stored: "YYYY-MM-DD HH:MM:SS"; one that can't be is shown
// as "invalid 0x" and its eight hex digits.
std::string dos_time_text(uint32_t ftime);

// ATTR as the tool lists it: for an entry made on Unix its type and
// permissions as ls shows them ("drwxr-xr-x"); for other systems the
// attributes read-only, hidden, system, directory and archive as R, H, S,
// D and A, or '.' for each one not set.
std::string attribute_text(uint8_t host_os, uint32_t attr);

// The permission bits an entry made on Unix stores (never setuid, setgid or
// sticky); -1 for an entry made on another system.
int unix_permissions(uint8_t host_os, uint32_t attr);

// Whether an entry made on another system than Unix is read-only.
bool dos_read_only(uint8_t host_os, uint32_t attr);
