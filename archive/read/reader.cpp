#include "archive/read/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Windows has no FIFOs, sockets in the file system or close-on-exec flag, and
// reads files as text unless asked not to.
#ifdef _WIN32
#define OPEN_FLAGS (O_RDONLY | O_BINARY)
#ifndef S_ISSOCK
#define S_ISSOCK(m) 0
#endif
#ifndef S_ISFIFO
#define S_ISFIFO(m) 0
#endif
#else
#define OPEN_FLAGS (O_RDONLY | O_CLOEXEC | O_NONBLOCK)
#endif

#include "archive/read/unicode_name.h"
#include "archive/decode/unpack20_state.h"
#include "archive/format/crc32.h"
#include "archive/format/rar20_format.h"

namespace {

constexpr uint32_t COPY_CHUNK = 0x10000;  // stored data and sub-block data, 64 KiB at a time

// What went wrong, with a message.
struct Problem {
    ArchiveError error = ArchiveError::NONE;
    std::string why;
    int sys_error = 0;  // errno, when opening failed
};

Problem problem(ArchiveError error, std::string why)
{
    return Problem{error, std::move(why)};
}

Problem read_problem(const ArchiveReader& r)
{
    return problem(ArchiveError::READ_FAILED, "cannot read '" + r.volume_path + "': " + std::strerror(errno));
}

// "at offset N", naming the volume when it is not the one opened first.
std::string where(const ArchiveReader& r, uint64_t offset)
{
    std::string s = "at offset " + std::to_string(offset);
    if (r.volume_index > 0)
        s += " of '" + r.volume_path + "'";
    return s;
}

// Up to n bytes of the current volume at offset, as source_read gives them.
int64_t read_volume(const ArchiveReader& r, uint64_t offset, uint8_t* dst, uint32_t n)
{
    if (r.source_reader.read)
        return r.source_reader.read(r.source_reader.context, r.source, r.volume_index, offset, dst, n);
    return source_read(r.source, offset, dst, n);
}

void end_walk(ArchiveReader& r, const Problem& p)
{
    if (r.error == ArchiveError::NONE) {
        r.error = p.error;
        r.why = p.why;
    }
}

void fail_entry(ArchiveReader& r, ArchiveError error, const std::string& why)
{
    if (r.entry.error == ArchiveError::NONE) {
        r.entry.error = error;
        r.entry.why = why;
    }
}

// ---- block headers ----------------------------------------------------------

// Runs the CRC over `size` bytes of the volume at `offset`, a piece at a time.
Problem crc_over_data(ArchiveReader& r, uint64_t offset, uint64_t size, uint32_t& reg)
{
    // A buffer of its own: a stored entry's data may be waiting in r.buffer
    // while the walk reads the next volume's headers.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size, COPY_CHUNK)));
    while (size > 0) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(size, COPY_CHUNK));
        const int64_t got = read_volume(r, offset, piece.data(), want);
        if (got < 0)
            return read_problem(r);
        if (got < want)
            return problem(ArchiveError::DAMAGED, "the archive ends inside a sub-block's data");
        reg = crc32_update(reg, piece.data(), want);
        offset += want;
        size -= want;
    }
    return {};
}

// HEAD_CRC is the low 16 bits of the CRC-32 of a block from HEAD_TYPE to the
// end of its header, with three exceptions real archives use: a main header
// with an archive comment covers its 13 fixed bytes only, a file header with
// a file comment ends at its name, and an old-style sub-block covers its data
// as well.
Problem check_head_crc(ArchiveReader& r, uint64_t offset, const BlockHead& h)
{
    size_t end = h.HEAD_SIZE;
    if (h.HEAD_TYPE == BLOCK_MAIN && (h.HEAD_FLAGS & MAIN_COMMENT))
        end = MAIN_HEADER_SIZE;
    else if (h.HEAD_TYPE == BLOCK_FILE && (h.HEAD_FLAGS & ENTRY_COMMENT))
        end = FILE_HEADER_SIZE + le16(r.header.data() + 26);
    uint32_t reg = crc32_update(0xFFFFFFFFu, r.header.data() + 2, end - 2);
    if (h.HEAD_TYPE == BLOCK_SUB && (h.HEAD_FLAGS & LONG_BLOCK)) {
        Problem p = crc_over_data(r, offset + h.HEAD_SIZE, h.PACK_SIZE, reg);
        if (p.error != ArchiveError::NONE)
            return p;
    }
    if ((~reg & 0xFFFF) != h.HEAD_CRC)
        return problem(ArchiveError::HEADER_DAMAGED, "header damaged " + where(r, offset));
    return {};
}

// Reads the header of the block at `offset` into r.header. Result 1 with a
// block, 0 at the volume's end (nothing left, or an end-of-archive block), -1
// when the block can't be read (p says why).
int load_block(ArchiveReader& r, uint64_t offset, BlockHead& h, Problem& p)
{
    uint8_t b[BLOCK_HEAD_SIZE];
    const int64_t got = read_volume(r, offset, b, BLOCK_HEAD_SIZE);
    if (got < 0) {
        p = read_problem(r);
        return -1;
    }
    if (got == 0)
        return 0;
    if (got < BLOCK_HEAD_SIZE) {
        p = problem(ArchiveError::DAMAGED, "the archive ends inside a block header " + where(r, offset));
        return -1;
    }
    h = BlockHead{le16(b), b[2], le16(b + 3), le16(b + 5), 0};
    const bool file = h.HEAD_TYPE == BLOCK_FILE;
    // The type's fixed fields, and ADD_SIZE after them when LONG_BLOCK says so.
    size_t least = file ? FILE_HEADER_SIZE : h.HEAD_TYPE == BLOCK_MAIN ? MAIN_HEADER_SIZE : BLOCK_HEAD_SIZE;
    if (h.HEAD_FLAGS & LONG_BLOCK)
        least = std::max<size_t>(least, LONG_BLOCK_HEAD_SIZE);
    if (h.HEAD_SIZE < least) {
        p = problem(ArchiveError::DAMAGED, "a block header too short for its type " + where(r, offset));
        return -1;
    }
    r.header.resize(h.HEAD_SIZE);
    std::memcpy(r.header.data(), b, BLOCK_HEAD_SIZE);
    const int64_t rest =
        read_volume(r, offset + BLOCK_HEAD_SIZE, r.header.data() + BLOCK_HEAD_SIZE, h.HEAD_SIZE - BLOCK_HEAD_SIZE);
    if (rest < 0) {
        p = read_problem(r);
        return -1;
    }
    if (rest < h.HEAD_SIZE - BLOCK_HEAD_SIZE) {
        p = problem(ArchiveError::DAMAGED, "the archive ends inside a block header " + where(r, offset));
        return -1;
    }
    if (file || (h.HEAD_FLAGS & LONG_BLOCK))
        h.PACK_SIZE = le32(r.header.data() + 7);
    if (file && h.HEAD_SIZE < FILE_HEADER_SIZE + le16(r.header.data() + 26)) {
        p = problem(ArchiveError::DAMAGED, "a file name runs past its header " + where(r, offset));
        return -1;
    }
    if (r.check_headers) {
        p = check_head_crc(r, offset, h);
        if (p.error != ArchiveError::NONE)
            return -1;
    }
    return h.HEAD_TYPE == BLOCK_END ? 0 : 1;
}

// ---- comments ------------------------------------------------------------------

int collect_comment(void* context, const uint8_t* bytes, uint32_t count)
{
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
    return 1;
}

uint32_t read_comment_bytes(void* context, uint8_t* dst, uint32_t n)
{
    MemArchive& packed = *static_cast<MemArchive*>(context);
    const uint32_t left = packed.size - packed.pos;
    return read_bytes(&packed, dst, n < left ? n : left);
}

// Unpacks a packed comment with a decoder and a window of its own, apart
// from the entries' stream.
std::string unpack_comment(const uint8_t* packed, uint32_t packed_size, uint32_t size)
{
    std::string text;
    std::vector<uint8_t> window(rar20::UNPACK_WINDOW_SIZE);
    auto decoder = std::make_unique<rar20::UnpackState>();
    MemArchive source = open_archive(packed, packed_size);
    decoder->source = {read_comment_bytes, &source};
    const UnpackSink sink{collect_comment, &text};
    rar20::decode_entry(*decoder, window.data(), size, 0, &sink);
    return text;
}

// A comment block, in the `size` bytes its header leaves for it: HEAD_CRC,
// HEAD_TYPE, HEAD_FLAGS, HEAD_SIZE, UNP_SIZE (2 bytes), UNP_VER, METHOD,
// COMM_CRC (2 bytes), then its packed data to the end of the block. Stored
// comments are read whatever their UNP_VER; packed ones only of version 20.
Comment read_comment(const uint8_t* b, size_t size)
{
    Comment c;
    c.present = true;
    const uint16_t head_size = size >= COMMENT_HEADER_SIZE ? le16(b + 5) : 0;
    if (size < COMMENT_HEADER_SIZE || head_size < COMMENT_HEADER_SIZE || head_size > size) {
        c.error = ArchiveError::DAMAGED;
        c.why = "comment damaged: its block does not fit in the header that holds it";
        return c;
    }
    const uint16_t unp_size = le16(b + 7);
    const uint8_t unp_ver = b[9];
    const uint8_t method = b[10];
    const uint16_t comm_crc = le16(b + 11);
    const uint8_t* packed = b + COMMENT_HEADER_SIZE;
    const uint32_t packed_size = head_size - COMMENT_HEADER_SIZE;
    if (method == METHOD_STORE) {
        c.text.assign(reinterpret_cast<const char*>(packed), std::min<uint32_t>(packed_size, unp_size));
    } else if (unp_ver != UNP_VER_MAX) {
        c.error = ArchiveError::BAD_VERSION;
        c.why = "comment not readable: packed by format version " + std::to_string(unp_ver);
        return c;
    } else {
        c.text = unpack_comment(packed, packed_size, unp_size);
    }
    if (c.text.size() != unp_size || (crc32_of(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()) & 0xFFFF) != comm_crc) {
        c.error = ArchiveError::BAD_CRC;
        c.why = "comment damaged: it fails its CRC";
        c.text.clear();
    }
    return c;
}

// ---- opening volumes ----------------------------------------------------------

// Finds the marker: at offset 0, or else the first one in the first
// MARKER_SEARCH_SIZE bytes that a main header follows, by load_block's rules.
// The bytes are read once, with room after them for the longest header, and
// every candidate's header is judged where it lies: its HEAD_CRC from the
// CRC registers before and after its bytes, so that however many markers
// the bytes hold, and however long the headers they claim, the search costs
// one pass over them.
Problem find_marker(ArchiveReader& r, uint64_t& found)
{
    uint8_t head[MARKER_SIZE];
    const int64_t got = read_volume(r, 0, head, MARKER_SIZE);
    if (got < 0)
        return read_problem(r);
    if (got == MARKER_SIZE && is_marker(head)) {
        found = 0;
        return {};
    }
    constexpr uint64_t SEARCHED = MARKER_SEARCH_SIZE + MARKER_SIZE - 1;  // where a marker may lie
    constexpr uint64_t AREA = SEARCHED + 0xFFFF;                         // and the longest header after it
    std::vector<uint8_t> area;
    const uint8_t* bytes = r.source.data;
    uint64_t n = std::min<uint64_t>(r.source.size, AREA);
    // Bytes in memory are searched where they lie, unless another reader reads them.
    if (r.source.fd >= 0 || r.source_reader.read) {
        area.resize(AREA);
        const int64_t read = read_volume(r, 0, area.data(), static_cast<uint32_t>(area.size()));
        if (read < 0)
            return read_problem(r);
        n = static_cast<uint64_t>(read);
        bytes = area.data();
    }
    // reg[i]: the CRC register over bytes[0, i); both made when first needed.
    std::vector<uint32_t> reg;
    std::unique_ptr<Crc32Shift> shift;
    auto crc_over = [&](uint64_t from, uint64_t to) {
        if (reg.empty()) {
            reg.resize(static_cast<size_t>(n) + 1);
            reg[0] = 0xFFFFFFFFu;
            for (uint64_t i = 0; i < n; ++i)
                reg[i + 1] = crc32_update(reg[i], bytes + i, 1);
            shift = std::make_unique<Crc32Shift>(0xFFFF);
        }
        return reg[to] ^ (*shift)(reg[from] ^ 0xFFFFFFFFu, static_cast<size_t>(to - from));
    };
    const uint64_t last = std::min(n, SEARCHED);
    for (uint64_t i = 1; i + MARKER_SIZE <= last; ++i) {
        if ((bytes[i] != 'R' && bytes[i] != 'M') || !is_marker(bytes + i))
            continue;
        const uint64_t at = i + MARKER_SIZE;
        if (at + BLOCK_HEAD_SIZE > n)
            continue;
        const uint8_t* b = bytes + at;
        const uint16_t flags = le16(b + 3);
        const uint16_t size = le16(b + 5);
        if (b[2] != BLOCK_MAIN || size < MAIN_HEADER_SIZE || at + size > n)
            continue;
        // A main header with an archive comment checks its fixed fields only.
        const uint64_t end = at + ((flags & MAIN_COMMENT) ? MAIN_HEADER_SIZE : size);
        if (r.check_headers && (~crc_over(at + 2, end) & 0xFFFF) != le16(b))
            continue;
        found = i;
        return {};
    }
    return problem(ArchiveError::NOT_AN_ARCHIVE, "not a RAR 2.0 archive");
}

// Reads the marker and main header of the volume in r.source and places the
// walk on its first block; the archive comment too, when asked for.
Problem read_main_header(ArchiveReader& r, MainHeader& main, uint64_t& start, Comment* comment)
{
    Problem p = find_marker(r, start);
    if (p.error != ArchiveError::NONE)
        return p;
    uint8_t fixed[MAIN_HEADER_SIZE];
    const int64_t got_fixed = read_volume(r, start + MARKER_SIZE, fixed, MAIN_HEADER_SIZE);
    if (got_fixed < 0)
        return read_problem(r);
    if (got_fixed < MAIN_HEADER_SIZE)
        return problem(ArchiveError::NOT_AN_ARCHIVE, "not a RAR 2.0 archive");
    BlockHead h;
    const int got = load_block(r, start + MARKER_SIZE, h, p);
    if (got < 0 && p.error == ArchiveError::READ_FAILED)
        return p;
    if (got != 1 || h.HEAD_TYPE != BLOCK_MAIN)
        return problem(ArchiveError::HEADER_DAMAGED, "main header damaged");
    const uint8_t* b = r.header.data();
    main = parse_main_header(b);
    // The archive comment sits in the main header, after its fixed part.
    if (comment && (h.HEAD_FLAGS & MAIN_COMMENT))
        *comment = read_comment(b + MAIN_HEADER_SIZE, h.HEAD_SIZE - MAIN_HEADER_SIZE);
    r.pos = start + MARKER_SIZE + h.HEAD_SIZE;
    return {};
}

void close_source(ArchiveReader& r)
{
    if (r.source.fd >= 0)
        ::close(r.source.fd);
    r.source = ByteSource{};
}

// Opens the file at `path` as r.source. A file already opened as a volume of
// this walk is refused: the set would loop.
Problem open_source(ArchiveReader& r, const std::string& path)
{
    close_source(r);
    r.volume_path = path;
    // Without waiting for a writer when it is a FIFO: that is refused below.
    const int fd = ::open(path.c_str(), OPEN_FLAGS);
    if (fd < 0) {
        const int err = errno;
        Problem p = problem(ArchiveError::OPEN_FAILED, "cannot open '" + path + "': " + std::strerror(err));
        p.sys_error = err;
        return p;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return problem(ArchiveError::OPEN_FAILED, "cannot open '" + path + "': " + std::strerror(err));
    }
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISDIR(st.st_mode)) {
        ::close(fd);
        Problem p = problem(ArchiveError::OPEN_FAILED, "cannot read '" + path + "': " +
                                                           (S_ISDIR(st.st_mode) ? "a directory"
                                                                                : "not a file that can be read in pieces"));
        p.sys_error = S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
        return p;
    }
#ifndef _WIN32
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
#endif
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    if (std::find(r.volumes_seen.begin(), r.volumes_seen.end(), id) != r.volumes_seen.end()) {
        ::close(fd);
        return problem(ArchiveError::VOLUME_SET_REFUSED,
                       "volume set refused: '" + path + "' is a volume read before (the set loops)");
    }
    r.volumes_seen.push_back(id);
    r.source.fd = fd;
    r.source.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
    return {};
}

enum class NextVolume { OPENED, MISSING, FAILED };

// Opens the volume after the current one and reads its main header.
NextVolume open_next_volume(ArchiveReader& r, Problem& p)
{
    const std::string name = r.first_path.empty() ? std::string() : next_volume_name(r.volume_path);
    if (name.empty()) {
        close_source(r);
        r.missing_volume.clear();
        return NextVolume::MISSING;
    }
    r.volume_index += 1;
    p = open_source(r, name);
    if (p.error == ArchiveError::OPEN_FAILED && p.sys_error == ENOENT) {
        r.missing_volume = name;
        return NextVolume::MISSING;
    }
    if (p.error != ArchiveError::NONE)
        return NextVolume::FAILED;
    MainHeader main;
    uint64_t start = 0;
    // The volumes after the first are opened while an entry may be decoding:
    // their copy of the archive comment is not unpacked.
    p = read_main_header(r, main, start, nullptr);
    if (p.error == ArchiveError::NONE && !(main.HEAD_FLAGS & MAIN_VOLUME))
        p = problem(ArchiveError::VOLUME_DAMAGED, "'" + name + "' is not a volume");
    if (p.error == ArchiveError::NONE)
        return NextVolume::OPENED;
    if (p.error != ArchiveError::VOLUME_SET_REFUSED)
        p = problem(ArchiveError::VOLUME_DAMAGED, "volume '" + name + "' is damaged: " + p.why);
    return NextVolume::FAILED;
}

// ---- entries -----------------------------------------------------------------

// Makes the file header in r.header, found at `offset`, the current part.
void begin_part(ArchiveReader& r, uint64_t offset, const BlockHead& h)
{
    r.data_pos = offset + h.HEAD_SIZE;
    r.data_left = h.PACK_SIZE;
    r.part_flags = h.HEAD_FLAGS;
    r.part_crc_expected = le32(r.header.data() + 16);
    r.part_crc = 0xFFFFFFFFu;
    r.more_parts = (h.HEAD_FLAGS & ENTRY_SPLIT_AFTER) != 0;
    r.pos = r.data_pos + h.PACK_SIZE;
    r.entry.packed_total += h.PACK_SIZE;
    r.entry.file_crc = r.part_crc_expected;
}

void begin_entry(ArchiveReader& r, uint64_t offset, const BlockHead& h)
{
    ReaderEntry& e = r.entry;
    e = ReaderEntry{};
    e.header = parse_file_header(r.header.data());
    e.header_offset = offset;
    e.volume = r.volume_index;
    e.stored_name.assign(reinterpret_cast<const char*>(r.header.data()) + FILE_HEADER_SIZE, e.header.NAME_SIZE);
    e.name = e.stored_name;
    if (e.header.HEAD_FLAGS & ENTRY_UNICODE) {
        e.unicode = decode_unicode_name(e.stored_name, e.name);
        if (!e.unicode)
            e.name = plain_part(e.stored_name);
    }
    // A file comment sits between the name and the packed data.
    const uint32_t name_end = FILE_HEADER_SIZE + e.header.NAME_SIZE;
    if (e.header.HEAD_FLAGS & ENTRY_COMMENT)
        e.comment = read_comment(r.header.data() + name_end, e.header.HEAD_SIZE - name_end);
    e.is_directory = (e.header.HEAD_FLAGS & ENTRY_DICTIONARY_MASK) == ENTRY_DIRECTORY;
    e.begins_earlier = (e.header.HEAD_FLAGS & ENTRY_SPLIT_BEFORE) != 0;
    begin_part(r, offset, h);
    r.entry_open = true;
    if (r.source.size != UINT64_MAX && r.pos > r.source.size && !r.more_parts)
        end_walk(r, problem(ArchiveError::DAMAGED, "the archive ends inside the data of the entry " +
                                                       where(r, offset)));
}

// Moves the current entry on to its part in the next volume. On failure the
// entry fails and no more parts follow.
bool advance_part(ArchiveReader& r)
{
    r.more_parts = false;
    const std::string name = r.entry.stored_name;
    Problem p;
    const NextVolume opened = open_next_volume(r, p);
    r.broken_split = name;  // its later parts, if the walk meets them, are passed over quietly
    if (opened == NextVolume::MISSING) {
        fail_entry(r, ArchiveError::VOLUME_MISSING,
                   r.missing_volume.empty() ? "needs the next volume, which is missing"
                                            : "needs volume '" + r.missing_volume + "', which is missing");
        return false;
    }
    if (opened == NextVolume::FAILED) {
        fail_entry(r, p.error, p.why);
        if (p.error == ArchiveError::VOLUME_SET_REFUSED)
            end_walk(r, p);
        r.missing_volume = r.volume_path;
        close_source(r);  // the walk goes on with the volume after it
        return false;
    }
    for (;;) {
        BlockHead h;
        const int got = load_block(r, r.pos, h, p);
        if (got < 0) {
            fail_entry(r, ArchiveError::VOLUME_DAMAGED, "volume '" + r.volume_path + "' is damaged: " + p.why);
            r.missing_volume = r.volume_path;
            close_source(r);
            return false;
        }
        if (got == 0) {
            fail_entry(r, ArchiveError::VOLUME_DAMAGED, "volume '" + r.volume_path + "' does not continue it");
            return false;
        }
        if (h.HEAD_TYPE != BLOCK_FILE) {
            r.pos += reader_extent(h);
            continue;
        }
        const ArchiveEntry part = parse_file_header(r.header.data());
        if (!(part.HEAD_FLAGS & ENTRY_SPLIT_BEFORE)) {
            // Not a continuation: the walk goes on with it as an entry of its own.
            fail_entry(r, ArchiveError::VOLUME_DAMAGED, "volume '" + r.volume_path + "' does not continue it");
            return false;
        }
        const std::string part_name(reinterpret_cast<const char*>(r.header.data()) + FILE_HEADER_SIZE,
                                    part.NAME_SIZE);
        if (part_name != name || part.UNP_SIZE != r.entry.header.UNP_SIZE) {
            const Problem refused = problem(ArchiveError::VOLUME_SET_REFUSED,
                                            "volume set refused: '" + r.volume_path +
                                                "' continues another entry (the set changes its name)");
            fail_entry(r, refused.error, refused.why);
            end_walk(r, refused);
            return false;
        }
        // The parts of one file are packed alike: a part that disagrees is
        // not this file's, and the file can't be put together.
        const ArchiveEntry& first = r.entry.header;
        const char* differs = part.METHOD != first.METHOD     ? "METHOD"
                              : part.HOST_OS != first.HOST_OS ? "HOST_OS"
                              : part.FTIME != first.FTIME     ? "FTIME"
                              : part.UNP_VER != first.UNP_VER ? "UNP_VER"
                                                              : nullptr;
        if (differs) {
            fail_entry(r, ArchiveError::VOLUME_DAMAGED,
                       "volume '" + r.volume_path + "' continues it with another " + differs);
            r.pos += reader_extent(h);  // the walk goes on after the part; its later parts are passed over
            return false;
        }
        const uint64_t offset = r.pos;
        if (r.source.size != UINT64_MAX && offset + reader_extent(h) > r.source.size) {
            // The volume is cut inside the part: the walk goes on with the
            // volume after it, passing over the entry's later parts.
            fail_entry(r, ArchiveError::VOLUME_DAMAGED, "volume '" + r.volume_path +
                                                            "' is damaged: the archive ends inside the data of the entry " +
                                                            where(r, offset));
            r.missing_volume = r.volume_path;
            close_source(r);
            return false;
        }
        begin_part(r, offset, h);
        r.entry.parts += 1;
        r.broken_split.clear();
        return true;
    }
}

// At the end of a part's data: checks the part's packed CRC-32 (a part that
// continues carries one of its own) and moves to the next part.
bool next_part(ArchiveReader& r)
{
    if (!r.more_parts)
        return false;
    if (~r.part_crc != r.part_crc_expected) {
        fail_entry(r, ArchiveError::VOLUME_DAMAGED,
                   "the packed data in '" + r.volume_path + "' fails its CRC-32");
        r.more_parts = false;
        r.broken_split = r.entry.stored_name;
        return false;
    }
    return advance_part(r);
}

// The packed bytes of the current entry, its parts joined.
uint32_t pull_packed(ArchiveReader& r, uint8_t* dst, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        if (r.data_left == 0) {
            if (!next_part(r))
                break;
            continue;
        }
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(n - done, r.data_left));
        const int64_t got = read_volume(r, r.data_pos, dst + done, want);
        if (got < 0) {
            const Problem p = read_problem(r);
            fail_entry(r, p.error, p.why);
            break;
        }
        if (r.more_parts)  // only a part that continues carries a CRC-32 of its packed bytes
            r.part_crc = crc32_update(r.part_crc, dst + done, static_cast<size_t>(got));
        r.data_pos += static_cast<uint64_t>(got);
        r.data_left -= static_cast<uint64_t>(got);
        done += static_cast<uint32_t>(got);
        if (got < want) {
            fail_entry(r, ArchiveError::SHORT_DATA, "the archive ends inside its data");
            r.data_left = 0;
            r.more_parts = false;
            break;
        }
    }
    return done;
}

uint32_t pull_for_decoder(void* context, uint8_t* dst, uint32_t n)
{
    return pull_packed(*static_cast<ArchiveReader*>(context), dst, n);
}

// Steps over what is left of the entry's parts, without reading their data.
void pass_parts(ArchiveReader& r)
{
    while (r.more_parts && advance_part(r)) {
    }
    r.data_left = 0;
}

// The bytes on their way from the decoder (or the stored data) to the
// caller's sink: counted, checked against UNP_SIZE, run through the CRC.
struct Output {
    const UnpackSink* sink;
    uint32_t limit;
    uint32_t produced;
    uint32_t crc;
    bool refused;
};

int take_output(void* context, const uint8_t* bytes, uint32_t count)
{
    Output& out = *static_cast<Output*>(context);
    if (count > out.limit - out.produced)
        return 0;
    if (out.sink && !out.sink->write(out.sink->context, bytes, count)) {
        out.refused = true;
        return 0;
    }
    out.crc = crc32_update(out.crc, bytes, count);
    out.produced += count;
    return 1;
}

// The reader's decoder, made at the first entry it decodes, its packed
// bytes pulled from the entry's parts (of this reader, wherever it has been
// moved to).
rar20::UnpackState& reader_decoder(ArchiveReader& r)
{
    // The window first: a decoder is never left without one when memory runs out.
    if (!r.decoder) {
        r.decode_window.resize(rar20::UNPACK_WINDOW_SIZE);
        r.decoder = std::make_shared<rar20::UnpackState>();
    }
    r.decoder->source = {pull_for_decoder, &r};
    return *r.decoder;
}

void copy_stored(ArchiveReader& r, const UnpackSink& sink)
{
    r.buffer.resize(COPY_CHUNK);
    uint32_t left = r.entry.header.UNP_SIZE;
    while (left > 0) {
        const uint32_t got = pull_packed(r, r.buffer.data(), std::min(left, COPY_CHUNK));
        if (got == 0 || !sink.write(sink.context, r.buffer.data(), got))
            return;
        left -= got;
    }
}

// pread where the system has it; Windows seeks, then reads.
ssize_t read_at(int fd, uint8_t* dst, uint32_t n, uint64_t offset)
{
#ifdef _WIN32
    if (::_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0)
        return -1;
    return ::_read(fd, dst, n);
#else
    return ::pread(fd, dst, n, static_cast<off_t>(offset));
#endif
}

}  // namespace

int64_t pread_all(int fd, uint8_t* to, size_t n, uint64_t offset)
{
    // One read asks for at most 1 GiB, which every system's read takes.
    constexpr size_t MOST_AT_ONCE = size_t{1} << 30;
    size_t done = 0;
    while (done < n) {
        const uint32_t ask = static_cast<uint32_t>(std::min(n - done, MOST_AT_ONCE));
        const ssize_t got = read_at(fd, to + done, ask, offset + done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

int64_t source_read(const ByteSource& s, uint64_t offset, uint8_t* dst, uint32_t n)
{
    if (s.fd < 0) {
        if (offset >= s.size)
            return 0;
        const uint64_t m = std::min<uint64_t>(n, s.size - offset);
        std::memcpy(dst, s.data + offset, static_cast<size_t>(m));
        s.bytes_read += m;
        return static_cast<int64_t>(m);
    }
    const int64_t done = pread_all(s.fd, dst, n, offset);
    if (done > 0)
        s.bytes_read += static_cast<uint64_t>(done);
    return done;
}

static ArchiveError open_file(ArchiveReader& r, const std::string& path)
{
    r.first_path = path;
    Problem p = open_source(r, path);
    if (p.error == ArchiveError::NONE)
        p = read_main_header(r, r.main, r.archive_start, &r.comment);
    r.error = p.error;
    r.why = p.why;
    return p.error;
}

static ArchiveError open_memory(ArchiveReader& r, const uint8_t* data, uint64_t size)
{
    r.first_path.clear();
    r.volume_path = "(memory)";
    r.source = ByteSource{-1, data, size};
    const Problem p = read_main_header(r, r.main, r.archive_start, &r.comment);
    r.error = p.error;
    r.why = p.why;
    return p.error;
}

void reader_close(ArchiveReader& r)
{
    close_source(r);
    r.entry_open = false;
}

namespace {

// Moves the walk on to the next volume of the set; 0 when there is none. A
// volume that can't be read ends the walk.
int go_to_next_volume(ArchiveReader& r)
{
    Problem p;
    const NextVolume opened = open_next_volume(r, p);
    if (opened == NextVolume::MISSING)
        return 0;
    if (opened == NextVolume::FAILED)
        end_walk(r, p);
    return 1;
}

}  // namespace

static int next_entry(ArchiveReader& r)
{
    if (r.entry_open) {
        if (r.decode_solid && (r.main.HEAD_FLAGS & ARCHIVE_SOLID) && !r.entry.unpacked)
            reader_unpack(r, nullptr);
        reader_finish_entry(r);
    }
    while (r.error == ArchiveError::NONE) {
        Problem p;
        if (r.source.fd < 0 && r.source.data == nullptr) {
            // The last volume could not be read: go on with the one after it.
            if (!go_to_next_volume(r))
                return 0;
            continue;
        }
        BlockHead h;
        const uint64_t offset = r.pos;
        const int got = load_block(r, offset, h, p);
        if (got < 0) {
            end_walk(r, p);
            break;
        }
        if (got == 0) {
            if (!(r.main.HEAD_FLAGS & MAIN_VOLUME) || !go_to_next_volume(r))
                return 0;
            continue;
        }
        if (h.HEAD_TYPE == BLOCK_FILE) {
            begin_entry(r, offset, h);
            // The rest of an entry that has failed already for want of a volume.
            if (r.entry.begins_earlier && r.entry.stored_name == r.broken_split) {
                reader_finish_entry(r);
                continue;
            }
            r.broken_split.clear();
            return 1;
        }
        r.pos = offset + reader_extent(h);
        // A block whose data runs past the end would hide whatever follows it.
        if (r.source.size != UINT64_MAX && r.pos > r.source.size) {
            end_walk(r, problem(ArchiveError::DAMAGED, "the archive ends inside the data of the block " +
                                                           where(r, offset)));
            break;
        }
    }
    return 0;
}

static void finish_entry(ArchiveReader& r)
{
    if (!r.entry_open)
        return;
    pass_parts(r);
    r.entry_open = false;
}

static ArchiveError unpack_entry(ArchiveReader& r, const UnpackSink* sink)
{
    ReaderEntry& e = r.entry;
    if (!r.entry_open || e.unpacked)
        return e.error;
    e.unpacked = true;
    if (e.is_directory)
        return e.error;
    if (e.begins_earlier) {
        fail_entry(r, ArchiveError::BEGINS_EARLIER,
                   r.missing_volume.empty() ? "begins in an earlier volume"
                                            : "begins in volume '" + r.missing_volume + "', which can't be read");
        return e.error;
    }
    const ArchiveError check = check_unpackable(e.header, !r.more_parts);
    if (check != ArchiveError::NONE) {
        fail_entry(r, check, archive_error_text(check));
        return e.error;
    }
    Output out{sink, e.header.UNP_SIZE, 0, 0xFFFFFFFFu, false};
    const UnpackSink counted{take_output, &out};
    if (e.header.METHOD == METHOD_STORE) {
        copy_stored(r, counted);
    } else {
        // A solid entry continues the stream of the entries before it in this
        // walk; the first one decoded starts a fresh one.
        const int solid = r.stream_started && (e.header.HEAD_FLAGS & ENTRY_SOLID);
        rar20::UnpackState& decoder = reader_decoder(r);
        rar20::decode_entry(decoder, r.decode_window.data(), e.header.UNP_SIZE, solid, &counted);
        r.stream_started = true;
    }
    if (out.refused)
        fail_entry(r, ArchiveError::WRITE_FAILED, archive_error_text(ArchiveError::WRITE_FAILED));
    // The whole file's CRC-32 is in its last part's header.
    pass_parts(r);
    if (out.produced != e.header.UNP_SIZE)
        fail_entry(r, ArchiveError::SHORT_DATA, archive_error_text(ArchiveError::SHORT_DATA));
    else if (~out.crc != e.file_crc)
        fail_entry(r, ArchiveError::BAD_CRC, archive_error_text(ArchiveError::BAD_CRC));
    return e.error;
}

static bool take_packed(ArchiveReader& r, uint64_t max_packed, std::vector<uint8_t>& packed)
{
    ReaderEntry& e = r.entry;
    if (!r.entry_open || e.unpacked || e.is_directory || e.begins_earlier || r.more_parts)
        return false;
    // A solid entry needs the entries before it; a stored one is only copied.
    if ((r.main.HEAD_FLAGS & ARCHIVE_SOLID) || (e.header.HEAD_FLAGS & ENTRY_SOLID) || e.header.METHOD == METHOD_STORE)
        return false;
    if (check_unpackable(e.header, true) != ArchiveError::NONE)
        return false;
    // Data past the end of the source is met where the decoder asks for it.
    if (r.data_left > max_packed || r.source.size == UINT64_MAX || r.data_left > r.source.size - r.data_pos)
        return false;
    e.unpacked = true;
    packed.resize(static_cast<size_t>(r.data_left));
    packed.resize(pull_packed(r, packed.data(), static_cast<uint32_t>(packed.size())));
    return true;
}

namespace {

struct HeldPacked {
    const uint8_t* at;
    size_t left;
};

uint32_t pull_held(void* context, uint8_t* dst, uint32_t n)
{
    HeldPacked& h = *static_cast<HeldPacked*>(context);
    const uint32_t take = static_cast<uint32_t>(std::min<size_t>(n, h.left));
    if (take)
        std::memcpy(dst, h.at, take);
    h.at += take;
    h.left -= take;
    return take;
}

void fail_taken(ReaderEntry& e, ArchiveError error)
{
    if (e.error == ArchiveError::NONE) {
        e.error = error;
        e.why = archive_error_text(error);
    }
}

}  // namespace

static ArchiveError unpack_taken(ReaderEntry& e, const std::vector<uint8_t>& packed, EntryDecoder& d,
                                 const UnpackSink* sink)
{
    if (!d.state) {
        d.window.resize(rar20::UNPACK_WINDOW_SIZE);
        d.state = std::make_shared<rar20::UnpackState>();
    }
    HeldPacked held{packed.data(), packed.size()};
    d.state->source = {pull_held, &held};
    Output out{sink, e.header.UNP_SIZE, 0, 0xFFFFFFFFu, false};
    const UnpackSink counted{take_output, &out};
    rar20::decode_entry(*d.state, d.window.data(), e.header.UNP_SIZE, 0, &counted);
    if (out.refused)
        fail_taken(e, ArchiveError::WRITE_FAILED);
    if (out.produced != e.header.UNP_SIZE)
        fail_taken(e, ArchiveError::SHORT_DATA);
    else if (~out.crc != e.file_crc)
        fail_taken(e, ArchiveError::BAD_CRC);
    return e.error;
}

static ArchiveError walk(MemArchive* archive, bool decode, const WalkVisit& visit)
{
    ArchiveReader r;
    r.decode_solid = decode;
    const ArchiveError opened = reader_open_memory(r, archive->data, archive->size);
    if (opened != ArchiveError::NONE)
        return opened;
    std::vector<uint8_t> data;
    const UnpackSink collect{[](void* context, const uint8_t* bytes, uint32_t count) {
                                 auto& d = *static_cast<std::vector<uint8_t>*>(context);
                                 d.insert(d.end(), bytes, bytes + count);
                                 return 1;
                             },
                             &data};
    while (reader_next(r)) {
        const ReaderEntry& e = r.entry;
        archive->pos = static_cast<uint32_t>(e.header_offset + e.header.HEAD_SIZE);
        data.clear();
        if (decode && !e.is_directory && reader_unpack(r, &collect) != ArchiveError::NONE)
            data.clear();
        visit(e, data);
    }
    reader_close(r);
    return r.error;
}

// ---- the library's boundary -------------------------------------------------------
//
// No exception leaves the reader: running out of memory (a std::bad_alloc
// from the reader, the decoder's window or a sink) ends the walk, and the
// entry being read, with NO_MEMORY.

namespace {

ArchiveError out_of_memory(ArchiveReader& r)
{
    const char* why = archive_error_text(ArchiveError::NO_MEMORY);
    if (r.entry_open && r.entry.error == ArchiveError::NONE) {
        r.entry.error = ArchiveError::NO_MEMORY;
        r.entry.why = why;
    }
    r.error = ArchiveError::NO_MEMORY;
    r.why = why;
    return r.error;
}

}  // namespace

ArchiveError reader_open_file(ArchiveReader& r, const std::string& path)
{
    try {
        return open_file(r, path);
    } catch (const std::bad_alloc&) {
        return out_of_memory(r);
    }
}

ArchiveError reader_open_memory(ArchiveReader& r, const uint8_t* data, uint64_t size)
{
    try {
        return open_memory(r, data, size);
    } catch (const std::bad_alloc&) {
        return out_of_memory(r);
    }
}

int reader_next(ArchiveReader& r)
{
    try {
        return next_entry(r);
    } catch (const std::bad_alloc&) {
        out_of_memory(r);
        return 0;
    }
}

void reader_finish_entry(ArchiveReader& r)
{
    try {
        finish_entry(r);
    } catch (const std::bad_alloc&) {
        out_of_memory(r);
    }
}

uint32_t reader_read_packed(ArchiveReader& r, uint8_t* dst, uint32_t n)
{
    if (!r.entry_open)
        return 0;
    r.entry.unpacked = true;
    return pull_packed(r, dst, n);
}

ArchiveError reader_unpack(ArchiveReader& r, const UnpackSink* sink)
{
    try {
        return unpack_entry(r, sink);
    } catch (const std::bad_alloc&) {
        out_of_memory(r);
        return r.entry.error;
    }
}

bool reader_take_packed(ArchiveReader& r, uint64_t max_packed, std::vector<uint8_t>& packed)
{
    try {
        return take_packed(r, max_packed, packed);
    } catch (const std::bad_alloc&) {
        out_of_memory(r);
        return false;
    }
}

ArchiveError unpack_taken_entry(ReaderEntry& entry, const std::vector<uint8_t>& packed, EntryDecoder& decoder,
                                const UnpackSink* sink)
{
    try {
        return unpack_taken(entry, packed, decoder, sink);
    } catch (const std::bad_alloc&) {
        if (entry.error == ArchiveError::NONE) {
            entry.error = ArchiveError::NO_MEMORY;
            entry.why = archive_error_text(ArchiveError::NO_MEMORY);
        }
        return entry.error;
    }
}

ArchiveError walk_archive(MemArchive* archive, bool decode, const WalkVisit& visit)
{
    try {
        return walk(archive, decode, visit);
    } catch (const std::bad_alloc&) {
        return ArchiveError::NO_MEMORY;
    }
}
