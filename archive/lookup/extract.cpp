#include "archive/lookup/extract.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "archive/decode/unpack20.h"
#include "archive/format/crc32.h"
#include "archive/format/rar20_format.h"

namespace {

// Asks find_block to stop at a sub-block too (beside the HEAD_TYPE sought in the low byte).
constexpr uint16_t FIND_STOP_AT_SUB_BLOCK = 0x8000;

// What an extraction keeps while it runs. One extraction at a time.
struct ExtractState {
    MemArchive* archive = nullptr;
    MainHeader main{};
    ArchiveEntry entry{};
    std::string entry_name;
    uint32_t block_start = 0;
    uint32_t next_block = 0;
    uint32_t packed_remaining = 0;
};

ExtractState st;
ArchiveError last_error = ArchiveError::NONE;

uint32_t read_packed_for_decoder(void*, uint8_t* dst, uint32_t n)
{
    return read_packed(dst, n);
}

// A malloc'd block released on scope exit unless handed on.
struct Block {
    uint8_t* p = nullptr;
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() { std::free(p); }
    uint8_t* release()
    {
        uint8_t* q = p;
        p = nullptr;
        return q;
    }
};

// Reads a main header (13 bytes) or the fixed part of any other block read
// as a file header (32 bytes). Returns the bytes read, or 0.
uint32_t read_header(uint8_t type)
{
    uint8_t b[FILE_HEADER_SIZE];
    const uint32_t n = type == BLOCK_MAIN ? MAIN_HEADER_SIZE : FILE_HEADER_SIZE;
    if (read_bytes(st.archive, b, n) != n)
        return 0;
    if (type == BLOCK_MAIN) {
        st.main = parse_main_header(b);
    } else {
        st.entry = parse_file_header(b);
    }
    return n;
}

bool check_marker()
{
    uint8_t marker[MARKER_SIZE];
    if (read_bytes(st.archive, marker, MARKER_SIZE) != MARKER_SIZE)
        return false;
    if (!is_marker(marker))
        return false;
    return read_header(BLOCK_MAIN) == MAIN_HEADER_SIZE;
}

// Makes `archive` current and places it on the first block after the main header.
bool open_current(MemArchive* archive)
{
    st.archive = archive;
    archive->pos = 0;
    if (!check_marker())
        return false;
    archive->pos = MARKER_SIZE + st.main.HEAD_SIZE;
    return true;
}

// Fewer than 32 bytes are left at `pos`: is that the archive's proper end?
bool at_clean_end(uint32_t pos)
{
    const MemArchive* a = st.archive;
    if (pos > a->size)
        return false;
    uint32_t left = a->size - pos;
    return left == 0 || (left >= 7 && a->data[pos + 2] == BLOCK_END);
}

struct Found {
    uint32_t consumed;  // header bytes read: 32 + NAME_SIZE, 32 at a sub-block, 0 for none
    uint8_t type;
    bool damaged;       // the walk stopped at a block it could not step over
};

// Walks from block to block until a file header (or, when asked, a sub-block).
// At a file header the name is read and `pos` is left on its packed data.
Found find_block(uint16_t wanted)
{
    MemArchive* a = st.archive;
    for (;;) {
        st.block_start = a->pos;
        if (read_header(BLOCK_FILE) == 0)
            return {0, 0, !at_clean_end(st.block_start)};
        const ArchiveEntry& e = st.entry;
        if (e.HEAD_SIZE < 7)
            return {0, 0, true};
        const uint64_t next =
            st.block_start + lookup_extent(BlockHead{e.HEAD_CRC, e.HEAD_TYPE, e.HEAD_FLAGS, e.HEAD_SIZE, e.PACK_SIZE});
        if (next > UINT32_MAX)
            return {0, 0, true};
        st.next_block = static_cast<uint32_t>(next);

        if (e.HEAD_TYPE == (wanted & 0xFF)) {
            // Comments and extended times may sit between the name and the
            // packed data, which always begins at block start + HEAD_SIZE.
            if (e.HEAD_SIZE < FILE_HEADER_SIZE + e.NAME_SIZE)
                return {0, 0, true};
            st.entry_name.assign(e.NAME_SIZE, '\0');
            if (e.NAME_SIZE > 0 &&
                read_bytes(a, reinterpret_cast<uint8_t*>(&st.entry_name[0]), e.NAME_SIZE) == 0)
                return {0, 0, true};
            a->pos = st.block_start + e.HEAD_SIZE;
            return {FILE_HEADER_SIZE + e.NAME_SIZE, e.HEAD_TYPE, false};
        }
        if (e.HEAD_TYPE == BLOCK_SUB && (wanted & FIND_STOP_AT_SUB_BLOCK))
            return {FILE_HEADER_SIZE, BLOCK_SUB, false};
        a->pos = st.next_block;
    }
}


// Checks that the current entry can be unpacked at all, before anything is allocated.
ArchiveError check_entry()
{
    return check_unpackable(st.entry, true);
}

// Unpacks the current entry, whose packed data starts at `pos`. Without an
// output block the entry is decoded only to keep a solid stream current.
void unpack_current(uint8_t* window, uint8_t* output, uint32_t* produced)
{
    const ArchiveEntry& e = st.entry;
    begin_packed_input(st.archive, e.PACK_SIZE);
    if (e.METHOD == METHOD_STORE) {
        if (output)
            *produced = read_packed(output, e.UNP_SIZE);
        return;
    }
    unpack20(window, e.UNP_SIZE, e.HEAD_FLAGS & ENTRY_SOLID, output, produced);
}

ArchiveError check_output(const uint8_t* output, uint32_t produced)
{
    const ArchiveEntry& e = st.entry;
    if (produced != e.UNP_SIZE)
        return ArchiveError::SHORT_DATA;
    if (~crc32_update(0xFFFFFFFFu, output, e.UNP_SIZE) != e.FILE_CRC)
        return ArchiveError::BAD_CRC;
    return ArchiveError::NONE;
}

// Allocates, unpacks and checks the current entry. On success `out` holds the bytes.
ArchiveError unpack_wanted(uint8_t* window, Block& out, uint32_t* produced)
{
    ArchiveError err = check_entry();
    if (err != ArchiveError::NONE)
        return err;
    out.p = static_cast<uint8_t*>(std::malloc(st.entry.UNP_SIZE ? st.entry.UNP_SIZE : 1));
    if (!out.p)
        return ArchiveError::NO_MEMORY;
    *produced = 0;
    unpack_current(window, out.p, produced);
    return check_output(out.p, *produced);
}

ArchiveError extract_named(const std::string& wanted_name, Block& out, uint32_t* produced)
{
    if (!open_current(st.archive))
        return ArchiveError::NOT_AN_ARCHIVE;
    Block window;
    window.p = static_cast<uint8_t*>(std::calloc(rar20::UNPACK_WINDOW_SIZE, 1));
    if (!window.p)
        return ArchiveError::NO_MEMORY;
    const bool solid = st.main.HEAD_FLAGS & ARCHIVE_SOLID;
    for (;;) {
        Found f = find_block(FIND_STOP_AT_SUB_BLOCK | BLOCK_FILE);
        // The name is not there either way; a walk cut short by a block it
        // could not step over says so.
        if (f.consumed == 0)
            return f.damaged ? ArchiveError::DAMAGED : ArchiveError::NOT_FOUND;
        if (f.type == BLOCK_SUB)
            return ArchiveError::NOT_FOUND;
        if (compare_names(wanted_name.c_str(), st.entry_name.c_str()) == 0)
            return unpack_wanted(window.p, out, produced);
        if (solid) {
            // An earlier entry of a solid archive is decoded for its window only.
            ArchiveError err = check_entry();
            if (err != ArchiveError::NONE)
                return err;
            unpack_current(window.p, nullptr, nullptr);
        }
        st.archive->pos = st.next_block;
    }
}

char fold(char c)
{
    if (c == '\\' || c == '/')
        return '_';
    if (c >= 'a' && c <= 'z')
        return static_cast<char>(c - 'a' + 'A');
    return c;
}

}  // namespace

int compare_names(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        char x = fold(*a);
        char y = fold(*b);
        if (x != y)
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        if (x == '\0')
            return 0;
    }
}

uint32_t read_packed(uint8_t* dst, uint32_t n)
{
    if (n == 0)
        return 0;
    uint32_t m = n < st.packed_remaining ? n : st.packed_remaining;
    uint32_t c = read_bytes(st.archive, dst, m);
    st.packed_remaining -= c;
    return c;
}

void begin_packed_input(MemArchive* archive, uint32_t pack_size)
{
    st.archive = archive;
    st.packed_remaining = pack_size;
    unpack20_input({read_packed_for_decoder, nullptr});
}

int extract_entry(uint8_t** data_out, int* size_out, const char* name, MemArchive* archive)
{
    *data_out = nullptr;
    *size_out = 0;
    st.archive = archive;
    Block out;
    uint32_t produced = 0;
    // The names are strings: out of memory, their copies fail as the blocks do.
    try {
        const std::string wanted_name = name;
        last_error = extract_named(wanted_name, out, &produced);
    } catch (const std::bad_alloc&) {
        last_error = ArchiveError::NO_MEMORY;
    }
    if (last_error != ArchiveError::NONE)
        return 0;
    *data_out = out.release();
    *size_out = static_cast<int>(produced);
    return 1;
}

ArchiveError last_extract_error()
{
    return last_error;
}
