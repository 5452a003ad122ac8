// The archive tool's reader: RAR 2.0 archives read from a file (or from bytes
// in memory) in bounded pieces, the marker first and then block by block,
// with every header's HEAD_CRC compared, and each entry streamed through the
// decoder's window to a sink. A volume set is followed from volume to volume.
// Memory stays bounded whatever the sizes: one header (at most 64 KiB), the
// reader's own decoder and its 1 MiB window, the marker search's 1 MiB,
// small buffers. Readers share nothing: each may run on a thread of its own.
//
// Its walk is the reader's extent rule of layout.h; the game's lookup
// (extract_entry) walks by the lookup's.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "archive/decode/unpack20.h"
#include "archive/format/archive_error.h"
#include "archive/format/layout.h"
#include "archive/lookup/mem_archive.h"

// Where one volume's bytes come from: a file read with pread, or bytes in memory.
struct ByteSource {
    int fd = -1;
    const uint8_t* data = nullptr;
    uint64_t size = 0;  // bytes in memory; a file's size, or UINT64_MAX when it has none (a device)
    mutable uint64_t bytes_read = 0;  // what source_read has handed out, so that tests can bound it
};

// Reads up to n bytes at offset: the count read (fewer only at the end), or
// -1 when reading failed (errno says why).
int64_t source_read(const ByteSource& source, uint64_t offset, uint8_t* dst, uint32_t n);

// Reads n bytes of fd at offset, however many reads that takes: n, fewer when
// the file ends first, or -1 when reading failed (errno says why).
int64_t pread_all(int fd, uint8_t* to, size_t n, uint64_t offset);

// How a reader reads its volumes: with source_read, unless the one who opens
// it puts another function here, which answers as source_read does (errno
// set when it fails) for the volume of index `volume` (0 for the one opened
// first). Tests make reading fail with one at a chosen offset.
struct SourceReader {
    int64_t (*read)(void* context, const ByteSource& source, uint32_t volume, uint64_t offset, uint8_t* dst,
                    uint32_t n);
    void* context;
};

// The marker is looked for in the first MARKER_SEARCH_SIZE bytes, so that
// self-extracting programs (the archive after a program) are read too.
constexpr uint32_t MARKER_SEARCH_SIZE = 0x100000;

// An archive or file comment.
struct Comment {
    bool present = false;
    ArchiveError error = ArchiveError::NONE;  // NONE: `text` holds it
    std::string why;                          // when it can't be read
    std::string text;                         // its bytes, exactly as unpacked
};

// One entry, as its file header (its first part's, when split) gives it.
struct ReaderEntry {
    ArchiveEntry header{};
    std::string stored_name;  // NAME as stored, NAME_SIZE bytes
    std::string name;         // the name to use: the decoded Unicode name as UTF-8, or the stored one
    bool unicode = false;     // `name` was decoded from the Unicode form
    bool is_directory = false;
    bool begins_earlier = false;  // its first part here continues one from an earlier volume
    uint32_t volume = 0;          // index of the volume holding its first part here
    uint64_t header_offset = 0;
    Comment comment;
    // Completed as the entry's parts are read or stepped over:
    uint32_t parts = 1;
    uint64_t packed_total = 0;  // PACK_SIZE of its parts
    uint32_t file_crc = 0;      // FILE_CRC of the whole file: the last part's
    bool unpacked = false;      // reader_unpack has run on it
    ArchiveError error = ArchiveError::NONE;
    std::string why;            // a message for the error, naming volumes and offsets
};

struct ArchiveReader {
    // Options, set before opening.
    bool check_headers = true;   // compare HEAD_CRC (off only for fuzzing past it)
    bool decode_solid = true;    // in a solid archive, decode the entries not unpacked, to keep
                                 // the window current for later ones (off for listing)
    SourceReader source_reader{nullptr, nullptr};  // how the volumes are read: source_read when null

    // The volume being read.
    std::string first_path;      // empty for bytes in memory
    std::string volume_path;
    uint32_t volume_index = 0;   // 0 for the volume opened first
    ByteSource source;
    std::vector<std::pair<dev_t, ino_t>> volumes_seen;
    std::string missing_volume;  // the volume the walk had to pass over, if any
    std::string broken_split;    // the stored name of the entry that needed it

    MainHeader main{};           // the first volume's main header
    Comment comment;             // the archive comment
    uint64_t pos = 0;            // the next block of the current volume
    uint64_t archive_start = 0;  // offset of the first volume's marker

    ReaderEntry entry;
    bool entry_open = false;     // `entry` is current and its data not yet passed

    // The current part of the current entry.
    uint64_t data_pos = 0;
    uint64_t data_left = 0;
    uint16_t part_flags = 0;
    uint32_t part_crc_expected = 0;
    uint32_t part_crc = 0;        // over the part's bytes read so far
    bool more_parts = false;      // another part follows in the next volume

    std::vector<uint8_t> header;  // the last block header read
    std::vector<uint8_t> buffer;  // stored data on its way to the sink
    bool stream_started = false;  // an entry has been decoded: solid ones continue its stream
    std::shared_ptr<rar20::UnpackState> decoder;  // the entries' decoder, made when first needed
    std::vector<uint8_t> decode_window;           // and its window

    // How the walk ended: NONE at the archive's proper end.
    ArchiveError error = ArchiveError::NONE;
    std::string why;
};

// Opens the archive file `path` (the first volume, or any other one of a set)
// and reads its main header. On failure the result says why and r.why has a
// message; OPEN_FAILED and READ_FAILED leave errno's text in r.why.
ArchiveError reader_open_file(ArchiveReader& r, const std::string& path);
// The same over bytes in memory (one volume, no set to follow).
ArchiveError reader_open_memory(ArchiveReader& r, const uint8_t* data, uint64_t size);
void reader_close(ArchiveReader& r);

// Moves to the next entry; 1 when r.entry is one, 0 when the walk has ended
// (r.error and r.why say how). The entry before it is stepped over, into
// later volumes when it is split, and in a solid archive decoded first when
// nothing unpacked it.
int reader_next(ArchiveReader& r);

// Unpacks the current entry, following it into later volumes, handing its
// bytes to `sink` (which may be null) and checking its size and CRC-32. The
// result is also kept in r.entry.error and r.entry.why. Once per entry.
ArchiveError reader_unpack(ArchiveReader& r, const UnpackSink* sink);

// Reads up to `n` of the current entry's packed bytes, its parts joined, as
// they are stored: to copy an entry into another archive without unpacking
// it. The count read; fewer at the end of its data or on failure (r.entry.error
// then says why). Instead of reader_unpack, never with it.
uint32_t reader_read_packed(ArchiveReader& r, uint8_t* dst, uint32_t n);

// Steps over the rest of the current entry (its later parts included), so
// that r.entry's totals are complete.
void reader_finish_entry(ArchiveReader& r);

// Entries unpacked on other threads. When the current entry can be decoded
// from its packed bytes alone (a non-solid archive, packed, in one part, its
// data inside the volume, at most max_packed bytes), reads them into
// `packed`, counts the entry as unpacked and returns true; a read that fails
// leaves its error in r.entry. Otherwise returns false and reader_unpack is
// still to be used. The entry (a copy of r.entry) and its bytes then go to
// unpack_taken_entry, on any thread, with a decoder of that thread's own;
// the entry ends as reader_unpack would have left it.
bool reader_take_packed(ArchiveReader& r, uint64_t max_packed, std::vector<uint8_t>& packed);

struct EntryDecoder {
    std::shared_ptr<rar20::UnpackState> state;  // made when first needed
    std::vector<uint8_t> window;
};
ArchiveError unpack_taken_entry(ReaderEntry& entry, const std::vector<uint8_t>& packed, EntryDecoder& decoder,
                                const UnpackSink* sink);

// Visits every entry of an archive in memory in order, as the archive tool's
// reader (reader.h) walks it: headers checked, blocks of other types stepped
// over, the walk ended at an end-of-archive block. Each entry is the one the
// reader gives. With decode set, unpacks and checks each entry in the same
// pass, so a solid archive is decoded once, and hands out its bytes whole
// (for tests and benchmarks: the tool streams them): `data` holds them when
// the entry checked out, and is empty when it failed (entry.error says why),
// is a directory or was not decoded. During the visit archive->pos is on the
// entry's packed data. The result is NONE when the walk reached the end,
// NOT_AN_ARCHIVE, HEADER_DAMAGED when it stopped at a header whose HEAD_CRC
// does not match, or DAMAGED when it had to stop at a block it could not
// step over.
using WalkVisit = std::function<void(const ReaderEntry& entry, const std::vector<uint8_t>& data)>;
ArchiveError walk_archive(MemArchive* archive, bool decode, const WalkVisit& visit);
