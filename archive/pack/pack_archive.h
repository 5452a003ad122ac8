// Writes RAR 2.0 archives: the marker, a main header (with the archive
// comment, if any), then one file header and its packed data per entry, in
// the order given; or the same cut into the volumes of a set, where an entry
// may be split into parts. Entries are read and packed a slice at a time and
// the archive goes to its sink as it is made, so memory stays bounded
// whatever the sizes. Names beyond ASCII are stored in their Unicode form too
// (unicode_name.h).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/format/archive_error.h"
#include "archive/format/layout.h"  // dos_time_from_unix, volume_name
#include "archive/pack/stream_encoder.h"

// Reads `n` bytes of an entry, from `offset`, into `to`; on failure returns
// false and says why in `why`. An entry may be read more than once. With
// several threads, calls come from any of them, but one at a time.
using EntryReader = std::function<bool(uint64_t offset, uint8_t* to, size_t n, std::string& why)>;

// An entry taken from another archive as it is: its header's fields and its
// packed bytes, which are copied, not packed again (only outside a solid
// archive, where an entry's bytes stand alone).
struct PackedCopy {
    bool present = false;
    std::string stored_name;     // NAME exactly as stored, its Unicode form included
    uint16_t flags = 0;          // HEAD_FLAGS less the split bits
    uint8_t method = 0;
    uint8_t unp_ver = 0;
    uint32_t file_crc = 0;
    uint64_t packed_size = 0;
    EntryReader read_packed;     // the packed bytes, read in order, once
};

struct PackInput {
    std::string name;            // as given; '/' is stored as '\'
    uint64_t size = 0;
    uint32_t ftime = 0;          // MS-DOS date and time
    uint32_t attr = 0x20;        // MS-DOS attributes (archive bit), or a Unix mode for HOST_UNIX
    uint8_t host_os = HOST_MSDOS;
    bool directory = false;      // a directory entry: no data
    EntryReader read;
    PackedCopy copy;             // when present, the entry is copied from it
    std::string file_comment;    // a kept entry's file comment: its block exactly as stored, put after
                                 // the name (in a volume set, in the first part's header)
};

// An entry held in memory.
struct PackEntry {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t ftime = 0;
    uint32_t attr = 0x20;
};

struct PackOptions {
    int level = 3;               // 0 store, 1 fastest .. 5 smallest
    bool multimedia = false;     // audio mode where it pays
    bool solid = false;          // each entry continues the previous one's window
    uint64_t volume_size = 0;    // bytes per volume of a set; 0 for one archive
    bool has_comment = false;    // an archive comment (at most 65,535 bytes)...
    std::vector<uint8_t> comment = {};  // ...packed when that makes it smaller
    // Threads packing the entries of a non-solid archive; the archive is the
    // same bytes whatever the count. A solid archive is one stream: one thread.
    int threads = 1;
};

struct PackResult {
    bool ok = false;
    ArchiveError code = ArchiveError::NONE;  // NO_MEMORY when memory ran out
    std::string error;           // one line, set when !ok
    std::vector<uint8_t> bytes;  // pack_archive: the whole archive when ok
};

// Where an archive's bytes go, volume by volume (a single archive is volume
// 0). Each call returns false on failure, and error() then says why.
class ArchiveSink {
public:
    virtual ~ArchiveSink() = default;
    // Ends the current volume, if any, and begins volume `index`.
    virtual bool begin_volume(uint32_t index) = 0;
    // Appends to the current volume.
    virtual bool write(const uint8_t* bytes, size_t n) = 0;
    // Overwrites bytes already written to the current volume.
    virtual bool write_at(uint64_t offset, const uint8_t* bytes, size_t n) = 0;
    // Drops everything from `offset` of volume `index` on, later volumes
    // too; that volume is the current one again.
    virtual bool rewind(uint32_t index, uint64_t offset) = 0;
    virtual std::string error() const = 0;
};

// Volumes kept in memory.
class MemorySink : public ArchiveSink {
public:
    std::vector<std::vector<uint8_t>> volumes;

    bool begin_volume(uint32_t index) override;
    bool write(const uint8_t* bytes, size_t n) override;
    bool write_at(uint64_t offset, const uint8_t* bytes, size_t n) override;
    bool rewind(uint32_t index, uint64_t offset) override;
    std::string error() const override { return ""; }
};

// Largest entry the decoder can count down (its counter is signed 32-bit).
constexpr uint64_t PACK_MAX_ENTRY_SIZE = 0x7FFFFFFF;

// Packs the inputs into `sink`. Everything that can be checked beforehand
// (names, sizes, options) is checked before the first byte is written. The
// same inputs and options always give the same bytes. With `stats`, adds up
// what the packed entries use (stored entries add nothing). On failure the
// sink holds an unfinished archive, to be thrown away.
PackResult write_archive(const std::vector<PackInput>& inputs, const PackOptions& options, ArchiveSink& sink,
                         pack::PackStats* stats = nullptr);

// An input that reads `entry`'s bytes where they are; the entry must outlive it.
PackInput memory_input(const PackEntry& entry);

// The same for entries in memory, giving the archive's bytes (one archive:
// volume_size must be 0).
PackResult pack_archive(const std::vector<PackEntry>& entries, const PackOptions& options,
                        pack::PackStats* stats = nullptr);

// The name as given to the archive: '/' becomes '\', leading "/" and "./"
// are dropped. Empty when the name can't be stored (empty, "..", or too long).
std::string archive_name(const std::string& path);
