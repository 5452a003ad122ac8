// The RAR 2.0 container: block walk, lookup by name, extraction and check.
#pragma once
#include <cstdint>
#include <functional>

#include "archive/lookup/mem_archive.h"

// Block types and flag bits.
constexpr uint8_t BLOCK_MAIN = 0x73;
constexpr uint8_t BLOCK_FILE = 0x74;
constexpr uint8_t BLOCK_SUB = 0x77;
constexpr uint8_t BLOCK_END = 0x7B;
constexpr uint16_t FIND_STOP_AT_SUB_BLOCK = 0x8000;
constexpr uint16_t LONG_BLOCK = 0x8000;
constexpr uint16_t MAIN_COMMENT = 0x0002;
constexpr uint16_t ARCHIVE_SOLID = 0x0008;
constexpr uint16_t ENTRY_SOLID = 0x0010;
constexpr uint16_t ENTRY_ENCRYPTED = 0x0004;
constexpr uint16_t ENTRY_COMMENT = 0x0008;
constexpr uint16_t ENTRY_DICTIONARY_MASK = 0x00E0;
constexpr uint16_t ENTRY_DIRECTORY = 0x00E0;  // all dictionary bits set
constexpr uint8_t METHOD_STORE = 0x30;
constexpr uint8_t UNP_VER_MIN = 13;
constexpr uint8_t UNP_VER_MAX = 20;
constexpr uint32_t MAIN_HEADER_SIZE = 13;
constexpr uint32_t FILE_HEADER_SIZE = 32;
constexpr uint32_t MARKER_SIZE = 7;

struct MainHeader {
    uint16_t HEAD_CRC;
    uint8_t HEAD_TYPE;
    uint16_t HEAD_FLAGS;
    uint16_t HEAD_SIZE;
    uint16_t RESERVED1;
    uint32_t RESERVED2;
};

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

// Little-endian fields of the headers.
inline uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t le32(const uint8_t* p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The fields of a file header's fixed part: FILE_HEADER_SIZE bytes at b.
ArchiveEntry parse_file_header(const uint8_t* b);

// Why an entry, or a whole archive, could not be read.
enum class ExtractError {
    NONE,
    NOT_AN_ARCHIVE,    // no marker, or no main header behind it
    NOT_FOUND,         // no file header of that name
    DAMAGED,           // a block that can't be stepped over
    NO_MEMORY,
    BAD_VERSION,       // UNP_VER outside 13..20
    ENCRYPTED,
    TOO_LARGE,         // UNP_SIZE of 2^31 or more, or more than the packed bytes can yield
    SHORT_DATA,        // fewer bytes came out than UNP_SIZE
    BAD_CRC,
    HEADER_DAMAGED,    // HEAD_CRC does not match the header
    // Reading an archive file (the archive tool's reader):
    OPEN_FAILED,       // the file can't be opened
    READ_FAILED,       // reading it failed
    WRITE_FAILED,      // the sink refused the bytes
    VOLUME_MISSING,    // a volume the entry needs is not there
    VOLUME_DAMAGED,    // ... or can't be read as the next volume
    BEGINS_EARLIER,    // the entry's first parts are in an earlier volume
    VOLUME_SET_REFUSED,  // the set loops, or a part continues another name
};

const char* extract_error_text(ExtractError error);

// Finds the first entry whose name matches (case, '\\', '/' and '_' folded),
// unpacks it and checks its CRC-32. On success *data_out is a new block from
// malloc (free it with free()) and *size_out its size; result 1. On failure
// both are cleared; result 0, and last_extract_error() says why.
int extract_entry(uint8_t** data_out, int* size_out, const char* name, MemArchive* archive);
ExtractError last_extract_error();

// Compares two names after folding; 0 when they are equal.
int compare_names(const char* a, const char* b);

// Packed bytes of the current entry, for the decoder: copies up to n bytes,
// never more than the entry has left; 0 at its end.
uint32_t read_packed(uint8_t* dst, uint32_t n);

// Makes `archive`, from its current position, the source of read_packed,
// bounded to pack_size bytes. For callers that drive unpack20 directly.
void begin_packed_input(MemArchive* archive, uint32_t pack_size);

// Makes `reader` the source of read_packed: it copies up to n bytes (fewer
// only at the end of the entry's packed data) and returns the count.
using PackedReader = uint32_t (*)(void* context, uint8_t* dst, uint32_t n);
void begin_packed_reader(PackedReader reader, void* context);

// Whether an entry can be unpacked at all: UNP_VER, encryption, UNP_SIZE
// below 2^31 and, for an entry whose packed data is all here (`whole`), no
// more than its PACK_SIZE packed bytes can yield.
ExtractError check_unpackable(const ArchiveEntry& entry, bool whole);

// One file header met by walk_archive.
struct WalkEntry {
    const ArchiveEntry* header;
    const char* name;         // as stored, NUL-terminated
    bool is_directory;
    ExtractError error;       // NONE when the entry unpacked and checked out
    const uint8_t* data;      // the unpacked bytes when decoded and error is NONE
    uint32_t size;
};

// Visits every entry of an archive in memory in order, as the archive tool's
// reader (reader.h) walks it: headers checked, blocks of other types stepped
// over, the walk ended at an end-of-archive block. With decode set, unpacks
// and checks each entry in the same pass, so a solid archive is decoded once,
// and hands out its bytes whole (for tests and benchmarks: the tool streams
// them). During the visit archive->pos is on the entry's packed data. The
// result is NONE when the walk reached the end, NOT_AN_ARCHIVE,
// HEADER_DAMAGED when it stopped at a header whose HEAD_CRC does not match,
// or DAMAGED when it had to stop at a block it could not step over.
ExtractError walk_archive(MemArchive* archive, bool decode,
                          const std::function<void(const WalkEntry&)>& visit);
