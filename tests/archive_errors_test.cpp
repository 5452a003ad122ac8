// Every error the tool's reader reports, one row per place in the reader
// that reports it: the archive's bytes (or volumes), the exact error and
// message, and which entries stay good. Messages are what rar20 prints.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "archive/format/crc32.h"
#include "archive/format/layout.h"
#include "archive/pack/pack_archive.h"
#include "archive/read/reader.h"
#include "tests/support/archive_builder.h"
#include "tests/support/system.h"

namespace {

// One entry as the walk met it: its name, and how unpacking it ended.
struct Seen {
    std::string name;
    ArchiveError error = ArchiveError::NONE;
    std::string why;
    // All three fields count, so a row fails on a changed message even when the name and the error
    // code still match.
    bool operator==(const Seen& o) const { return name == o.name && error == o.error && why == o.why; }
};

// EXPECT_EQ on two lists of Seen prints through this when they differ. It has to stay in the same
// namespace as Seen, because gtest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& out, const Seen& s)
{
    return out << "{" << s.name << ", " << archive_error_text(s.error) << ", \"" << s.why << "\"}";
}

// An entry expected to unpack fully. The empty text is part of the check: a reader that left a
// message behind on a good entry would fail the comparison.
Seen good(const std::string& name)
{
    return Seen{name, ArchiveError::NONE, ""};
}

// What run() collects from one row, laid out to be compared field by field with what the Row
// expects.
struct Outcome {
    ArchiveError error = ArchiveError::NONE;  // how the walk ended (opening included)
    // Taken from the reader together with the error: after the failed opening, or after the walk
    // stopped.
    std::string why;
    std::string comment_why;                  // the archive comment's problem
    // In the order the walk met them; stays empty when the opening itself fails, since run()
    // returns before walking.
    std::vector<Seen> entries;
};

// Volumes of a set, written as set.rar, set.r00, ... (an empty one is not
// written), or one archive read from memory.
struct Row {
    // Label of the row, given to SCOPED_TRACE so that a failure tells which row it came from. The
    // rows are initialized by position, so a field inserted in the middle of this struct shifts
    // the values of the existing rows.
    const char* site;
    // Element i is written under VOLUME_NAMES[i], so a row can have three at most. A row read from
    // memory uses element 0 alone and must have it.
    std::vector<std::vector<uint8_t>> volumes;
    ArchiveError error;
    std::string why;  // "@" stands for the folder the volumes are in
    std::vector<Seen> entries;
    // False reads volumes[0] from memory and ignores `open` and `prepare`; true makes a scratch
    // folder and opens a path.
    bool files = false;
    // A name starting with '/' is taken as a full path instead, as the "/proc/self/mem" and the
    // looping set's rows do.
    std::string open = "set.rar";  // the file opened, in that folder
    // Compared on each row, so the empty default also states that the reader must report no
    // problem with a comment.
    std::string comment_why = "";
    bool refuse_writes = false;
    bool taken = false;  // each entry's packed bytes taken and unpacked apart, as on worker threads
    void (*prepare)(const std::string& dir) = nullptr;  // makes what the folder needs besides the volumes
    int64_t fails_at = -1;      // reading the byte at this offset fails with EIO...
    uint32_t fails_in = 0;      // ...in this volume (0 the one opened first)
};

// The row with reading failing at `offset` of volume `volume`, as a disk's bad
// sector fails every read that covers it.
Row read_fails(Row row, uint64_t offset, uint32_t volume = 0)
{
    // The row is a copy, so the table can wrap a braced row in this call and set the two failure
    // fields without spelling out the defaults before them.
    row.fails_at = static_cast<int64_t>(offset);
    row.fails_in = volume;
    return row;
}

// Stands in for the reader's own source reading and passes on whatever does not touch the chosen
// byte. `context` is the Row itself, which therefore has to outlive the reader.
int64_t failing_read(void* context, const ByteSource& source, uint32_t volume, uint64_t offset, uint8_t* dst,
                     uint32_t n)
{
    const Row& row = *static_cast<const Row*>(context);
    // The cast loses nothing: run() installs this function only when fails_at is 0 or more.
    const uint64_t at = static_cast<uint64_t>(row.fails_at);
    // True when the read's range, offset up to but not including offset + n, holds the byte `at`.
    // With at = 50, a read of 16 bytes at 32 passes (50 - 32 = 18, not below 16), while one of 32
    // bytes fails. Testing offset <= at first keeps the unsigned subtraction from wrapping round.
    if (volume == row.fails_in && offset <= at && at - offset < n) {
        // Set before returning, because the expected messages end with the system's text for EIO.
        errno = EIO;
        return -1;
    }
    return source_read(source, offset, dst, n);
}

// A sink that takes the bytes and drops them; the rows check how unpacking ended, not what came
// out. Returning 1 lets unpacking go on.
int accept_bytes(void*, const uint8_t*, uint32_t)
{
    return 1;
}

// Returning 0 is how a sink turns bytes down; the rows using it expect WRITE_FAILED with "write
// error".
int refuse_bytes(void*, const uint8_t*, uint32_t)
{
    return 0;
}

// Turns "cannot open '@/set.rar'" into "cannot open '/tmp/x/set.rar'" for the folder /tmp/x, for
// as many '@' as the text has. The search starts from the front each time, so `dir` itself must
// not contain an '@' or the loop would not end.
std::string expand(std::string s, const std::string& dir)
{
    for (size_t at; (at = s.find('@')) != std::string::npos;)
        s.replace(at, 1, dir);
    return s;
}

// The ASSERT macros need a function returning void, and they leave only this function: the caller
// goes on after a failure, though the test is marked failed.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// Indexed by a volume's place in Row::volumes; a longer set needs another name here first.
const char* const VOLUME_NAMES[] = {"set.rar", "set.r00", "set.r01"};

// Runs one row: opens, walks, unpacks each entry and returns what happened. `dir` is an output,
// set only for rows with files, so that the caller can put the folder in place of '@'; for a row
// read from memory it keeps the caller's value.
Outcome run(const Row& row, std::string& dir)
{
    Outcome o;
    ArchiveReader r;
    // Has to be in place before the opening, which already reads the marker and the main header;
    // some rows fail right there. The const_cast is only for the void* context, which failing_read
    // turns back into a const Row.
    if (row.fails_at >= 0)
        r.source_reader = {failing_read, const_cast<Row*>(&row)};
    if (row.files) {
        dir = make_scratch_dir("reader-errors");
        // An empty element leaves its name unused, which makes a gap in the set: {first, {},
        // third} writes set.rar and set.r01 but no set.r00.
        for (size_t i = 0; i < row.volumes.size(); ++i)
            if (!row.volumes[i].empty())
                write_file(dir + "/" + VOLUME_NAMES[i], row.volumes[i]);
        // Runs after the volumes are written and before the opening, so that a FIFO or a socket is
        // already there when the reader looks for it.
        if (row.prepare)
            row.prepare(dir);
        const std::string path = row.open[0] == '/' ? row.open : dir + "/" + row.open;
        o.error = reader_open_file(r, path);
    } else {
        o.error = reader_open_memory(r, row.volumes[0].data(), row.volumes[0].size());
    }
    // A failed opening ends the row here, with no entries and comment_why still empty. The message
    // is copied before the reader is closed.
    if (o.error != ArchiveError::NONE) {
        o.why = r.why;
        reader_close(r);
        return o;
    }
    o.comment_why = r.comment.why;
    const UnpackSink sink{row.refuse_writes ? refuse_bytes : accept_bytes, nullptr};
    // Both the buffer and the decoder are kept across the entries of a row and used only on the
    // taken path.
    std::vector<uint8_t> packed;
    EntryDecoder decoder;
    // reader_next returns 0 both at the archive's end and on an error that stops the walk;
    // r.error, read after the loop, tells the two apart.
    while (reader_next(r)) {
        if (row.taken) {
            // Taking must succeed even when reading the packed bytes fails: the row with EIO
            // expects READ_FAILED on the entry afterwards, not a refusal here. An entry not taken
            // is reported and also stays out of the list.
            if (!reader_take_packed(r, UINT64_MAX, packed)) {
                ADD_FAILURE() << r.entry.name << " not taken";
                continue;
            }
            // Unpacks with a copy of the entry, the buffer and the decoder, without passing the
            // reader, as a worker thread would. The result is therefore read from `e` and not from
            // r.entry.
            ReaderEntry e = r.entry;
            unpack_taken_entry(e, packed, decoder, &sink);
            o.entries.push_back(Seen{e.name, e.error, e.why});
            continue;
        }
        // The returned error is not needed, since the entry holds it along with its message. A
        // failed entry does not stop the loop here; whether the walk goes on is left to
        // reader_next, which is part of what the rows check.
        reader_unpack(r, &sink);
        o.entries.push_back(Seen{r.entry.name, r.entry.error, r.entry.why});
    }
    o.error = r.error;
    o.why = r.why;
    reader_close(r);
    return o;
}

// Stores the low 16 bits, low byte first: 0x1234 becomes 34 12. Higher bits are dropped, which
// lets callers pass a whole CRC-32. The two bytes must already exist in `b`.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Writes a header's HEAD_CRC: the low 16 bits of the CRC-32 over start + 2 up to `end`, leaving
// out the two bytes it is stored in. It must come after the last change to the header, or the
// reader reports the header as damaged instead of the error under test.
void seal(std::vector<uint8_t>& b, size_t start, size_t end)
{
    put16(b, start, crc32_of(b.data() + start + 2, end - start - 2) & 0xFFFF);
}

// A comment block: stored (METHOD 0x30) unless `method` says otherwise.
std::vector<uint8_t> comment_block(const std::string& text, uint8_t unp_ver, uint8_t method, bool right_crc)
{
    std::vector<uint8_t> b(COMMENT_HEADER_SIZE, 0);
    b[2] = BLOCK_COMMENT;
    // The block's size covers header and text together, while the field after it holds the
    // unpacked length. The text goes in as it is whatever `method` says, so for a packed method
    // the block only serves to be refused.
    put16(b, 5, static_cast<uint32_t>(COMMENT_HEADER_SIZE + text.size()));
    put16(b, 7, static_cast<uint32_t>(text.size()));
    b[9] = unp_ver;
    b[10] = method;
    const uint32_t crc = crc32_of(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // Inverting the CRC changes all 16 stored bits, so the wrong value can't match by chance.
    put16(b, 11, right_crc ? crc : ~crc);
    // Sealed over the fixed header only, before the text is appended; a wrong text CRC thus leaves
    // the block's header valid and the reader gets as far as checking the text.
    seal(b, 0, COMMENT_HEADER_SIZE);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// `change` runs last, so it can override anything set here, the name and data included. It is a
// plain function pointer, so the lambdas passed to it can't capture.
TestEntry entry(const std::string& name, const std::string& text, void (*change)(TestEntry&) = nullptr)
{
    TestEntry e;
    e.name = name;
    e.data = to_bytes(text);
    if (change)
        change(e);
    return e;
}

// One packed entry, its UNP_SIZE raised by `more` (promising more than its
// stream holds) and its FILE_CRC changed by `crc_change`.
std::vector<uint8_t> packed_entry(uint32_t more, uint32_t crc_change = 0)
{
    // Two hundred lines made of 17 different ones, repetitive enough to be worth packing. With
    // both arguments 0 the archive stays valid, as the row with the refusing sink needs.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "line " + std::to_string(i % 17) + " of some text\n";
    PackOptions options;
    options.level = 3;
    std::vector<uint8_t> bytes = pack_archive({PackEntry{"p.txt", to_bytes(text), 0, 0x20}}, options).bytes;
    // The entry's header follows the marker and the main header directly. Counted from there,
    // HEAD_SIZE is at 5, UNP_SIZE at 11 and FILE_CRC at 16.
    const size_t head = MARKER_SIZE + MAIN_HEADER_SIZE;
    const uint32_t unp_size = le32(bytes.data() + head + 11) + more;
    const uint32_t file_crc = le32(bytes.data() + head + 16) ^ crc_change;
    // Writes both 32-bit fields back low byte first, the order le32 read them in.
    for (int i = 0; i < 4; ++i) {
        bytes[head + 11 + i] = static_cast<uint8_t>(unp_size >> (8 * i));
        bytes[head + 16 + i] = static_cast<uint8_t>(file_crc >> (8 * i));
    }
    // The header was changed, so its own CRC must be renewed; otherwise the walk would stop at a
    // damaged header and the stream would not be decoded at all.
    seal(bytes, head, head + le16(bytes.data() + head + 5));
    return bytes;
}

// Where the packed data of the entry `name` begins, and its PACK_SIZE.
std::pair<uint64_t, uint32_t> data_of(const std::vector<uint8_t>& bytes, const std::string& name)
{
    // Offsets are found by walking the archive, so the rows need no fixed numbers for packed
    // streams. A name that is not there gives {0, 0}, which would quietly put the failing byte
    // near the start of the archive.
    MemArchive a = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::pair<uint64_t, uint32_t> found{0, 0};
    walk_archive(&a, false, [&](const ReaderEntry& e, const std::vector<uint8_t>&) {
        if (e.name == name)
            found = {e.header_offset + e.header.HEAD_SIZE, e.header.PACK_SIZE};
    });
    return found;
}

// Text whose packed stream is some tens of KiB, read by the decoder in many pieces.
std::string varied_text()
{
    static const char* const WORDS[] = {"board", "piece", "corner", "edge", "flip", "move",
                                        "black", "white", "pass", "turn", "level", "cell"};
    std::string text;
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same text on each
    // run, and so the same packed stream.
    uint32_t x = 1;
    for (int i = 0; i < 40000; ++i) {
        x = x * 1103515245u + 12345u;
        // The 12 must match the number of WORDS. The index comes from the higher bits because the
        // low bits of such a generator repeat with short periods.
        text += WORDS[(x >> 16) % 12];
        text += (x >> 8) % 9 == 0 ? "\n" : " ";
    }
    return text;
}

// A part of a split entry "big.bin" of stored bytes: `whole`'s bytes from..to.
TestEntry part(const std::string& name, const std::vector<uint8_t>& whole, size_t from, size_t to, uint16_t split)
{
    // `to` is exclusive. The part from 1000 to 3000 of `big` carries 2000 bytes, yet its unp_size
    // is 3000: each part states the size of the whole file.
    TestEntry e;
    e.name = name;
    e.data.assign(whole.begin() + static_cast<std::ptrdiff_t>(from), whole.begin() + static_cast<std::ptrdiff_t>(to));
    // Assigned rather than added, so LONG_BLOCK has to be named here along with the split flags.
    e.flags = static_cast<uint16_t>(LONG_BLOCK | split);
    e.unp_size = static_cast<int64_t>(whole.size());
    // A part that continues carries the CRC-32 of its own bytes; the last one the whole file's.
    e.file_crc = (split & ENTRY_SPLIT_AFTER) ? crc32_of(e.data.data(), e.data.size()) : crc32_of(whole.data(), whole.size());
    return e;
}

#ifndef _WIN32
// Nobody opens the FIFO for writing, so a reader that opened it in blocking mode would hang the
// test instead of failing it.
void make_fifo(const std::string& path)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// A socket bound in the file system; the file stays when its descriptor closes.
void make_socket(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a short fixed array that also has to hold the final NUL. A scratch folder with a
    // very long path stops here rather than being cut short.
    ASSERT_LT(path.size(), sizeof address.sun_path) << path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // EXPECT and not ASSERT, so that a failed bind still reaches the close below.
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
}
#endif

}  // namespace

// Builds the damaged and good archives first, then the table that uses them, then runs the rows
// one by one. Many fixtures put a good entry before or after the bad spot, so a row also shows how
// far the walk gets.
TEST(ReaderErrors, EveryErrorSiteWithItsMessage)
{
    const std::vector<uint8_t> a = ArchiveBuilder().file("a.txt", "alpha").bytes();
    // Puts raw bytes behind a complete archive, so that what is appended is met as the block at
    // offset `second`.
    auto after_a = [&](const std::vector<uint8_t>& tail) {
        std::vector<uint8_t> b = a;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    // That is 7 bytes of marker, 13 of main header, 32 of file header, 5 of name and 5 of data. No
    // end block follows, which is why appended bytes are read as the next block.
    const size_t second = a.size();  // 62: where a block after a.txt begins
    const std::string at_second = "at offset " + std::to_string(second);
    const std::vector<uint8_t> b_entry = ArchiveBuilder().file("b.txt", "beta").bytes();
    // Holds the data as well as the header: 32 + 5 + 4 = 41 bytes for b.txt. Its first 20 bytes
    // make a header cut short.
    const std::vector<uint8_t> b_header(b_entry.begin() + MARKER_SIZE + MAIN_HEADER_SIZE, b_entry.end());

    std::vector<uint8_t> main_crc_wrong = a;
    // Changes the stored HEAD_CRC and not the fields it covers. The row expects HEADER_DAMAGED,
    // whereas a main header that is cut off counts as NOT_AN_ARCHIVE.
    main_crc_wrong[MARKER_SIZE] ^= 1;
    std::vector<uint8_t> cut_data = after_a(b_header);
    // Takes away the last byte of "beta", so the header is whole and only the data is short. The
    // entry is still listed, with its own error, before the walk ends.
    cut_data.pop_back();

    // Split after byte 1000 in the two-volume sets, and after 1000 and 2000 in the set of three.
    const std::vector<uint8_t> big(3000, 0x42);
    // The volume sets are tested on POSIX systems only (see below).
    [[maybe_unused]] const auto first_volume = [&](uint16_t split_crc_change = 0) {
        TestEntry p = part("big.bin", big, 0, 1000, ENTRY_SPLIT_AFTER);
        // The default 0 changes nothing. Passing 1 spoils the CRC of this part's own bytes, which
        // the reader can only blame on set.rar, the volume that holds it.
        p.file_crc ^= split_crc_change;
        return ArchiveBuilder(MAIN_VOLUME).file("first.txt", "first").file(p).bytes();
    };
    const std::vector<uint8_t> last_volume =
        ArchiveBuilder(MAIN_VOLUME).file(part("big.bin", big, 1000, 3000, ENTRY_SPLIT_BEFORE)).file("last.txt", "last").bytes();
    // The same continuing part, but in an archive without the MAIN_VOLUME flag, so that flag alone
    // decides the outcome.
    const std::vector<uint8_t> not_a_volume = ArchiveBuilder().file(part("big.bin", big, 1000, 3000, ENTRY_SPLIT_BEFORE)).bytes();
    // A valid volume starting with a whole entry: big.bin fails for want of its part, while
    // other.txt is still read as good.
    const std::vector<uint8_t> no_continuation = ArchiveBuilder(MAIN_VOLUME).file("other.txt", "other").bytes();
    // Differs from big.bin only in letter case, so names must be compared exactly. This refuses
    // the whole set, where a volume that continues nothing fails just the one entry.
    const std::vector<uint8_t> renamed =
        ArchiveBuilder(MAIN_VOLUME).file(part("BIG.bin", big, 1000, 3000, ENTRY_SPLIT_BEFORE)).bytes();
    std::vector<uint8_t> damaged_volume = last_volume;
    damaged_volume[MARKER_SIZE + MAIN_HEADER_SIZE + 3] ^= 1;  // the part's HEAD_FLAGS, under its HEAD_CRC
    // After a missing volume: another entry's last part, then a whole one.
    [[maybe_unused]] const std::vector<uint8_t> continued_from_missing =
        ArchiveBuilder(MAIN_VOLUME).file(part("mid.bin", big, 1000, 3000, ENTRY_SPLIT_BEFORE)).file("last.txt", "last").bytes();
    std::vector<uint8_t> volume_main_damaged = last_volume;
    volume_main_damaged[MARKER_SIZE] ^= 1;

    // Reading fails with EIO: each message is the system's, naming the volume.
    const std::string eio = std::string("cannot read '(memory)': ") + std::strerror(EIO);
    [[maybe_unused]] const std::string eio_r00 = std::string("cannot read '@/set.r00': ") + std::strerror(EIO);
    const std::vector<uint8_t> abc =
        ArchiveBuilder().file("a.txt", "alpha").file("b.txt", "beta, stored").file("c.txt", "gamma").bytes();
    std::vector<uint8_t> sfx = a;
    // The marker now starts at offset 100, so the row's failing byte 50 is hit while the reader is
    // still searching for it.
    sfx.insert(sfx.begin(), 100, 0x90);  // a program before the archive
    const std::vector<uint8_t> commented_archive =
        ArchiveBuilder(MAIN_COMMENT, comment_block("a note", 20, METHOD_STORE, true)).file("a.txt", "alpha").bytes();
    const std::vector<uint8_t> file_commented =
        ArchiveBuilder()
            .file("a.txt", "alpha")
            .file(entry("b.txt", "beta",
                        [](TestEntry& e) {
                            // The flag and the block go together: the flag announces a comment
                            // inside the file header, `extra` supplies it. The row fails the
                            // second character of the note, counting the 5 bytes of the name
                            // "b.txt" before the comment block.
                            e.flags |= ENTRY_COMMENT;
                            e.extra = comment_block("a note", 20, METHOD_STORE, true);
                        }))
            .bytes();
    // A block with a 32-byte header and 100 bytes of data; the row's failing byte, second + 32 +
    // 50, lies in the middle of that data.
    const std::vector<uint8_t> with_sub_block =
        ArchiveBuilder().file("a.txt", "alpha").block(BLOCK_SUB, LONG_BLOCK, 32, 100).file("c.txt", "gamma").bytes();
    PackOptions level3;
    level3.level = 3;
    const std::string text = varied_text();
    // The long text sits between two short entries, so the row shows that after a failure halfway
    // through the packed stream c.txt is still found and good.
    const std::vector<uint8_t> apc =
        pack_archive({PackEntry{"a.txt", to_bytes("alpha")}, PackEntry{"p.txt", to_bytes(text)},
                      PackEntry{"c.txt", to_bytes("gamma")}},
                     level3)
            .bytes;
    // The same text alone, for the row that takes the packed bytes first and unpacks them apart.
    const std::vector<uint8_t> p_only = pack_archive({PackEntry{"p.txt", to_bytes(text)}}, level3).bytes;

    // Values after the entries are positional: files, open, comment_why, refuse_writes, taken,
    // prepare. Rows differ in where an error lands: on the walk, on one entry, or on both. For
    // instance a block claiming 1000 bytes of data hides the b.txt behind it and ends the walk,
    // while a stored entry of 5 bytes with UNP_SIZE 6 fails alone and a.txt after it is good.
    std::vector<Row> rows = {
        // ---- opening: the marker and the main header
        {"no marker", {to_bytes("plain text, not an archive at all")}, ArchiveError::NOT_AN_ARCHIVE,
         "not a RAR 2.0 archive", {}},
        {"main header cut short",
         {std::vector<uint8_t>{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00, 0, 0, BLOCK_MAIN, 0, 0}}, ArchiveError::NOT_AN_ARCHIVE,
         "not a RAR 2.0 archive", {}},
        {"main header fails its HEAD_CRC", {main_crc_wrong}, ArchiveError::HEADER_DAMAGED, "main header damaged", {}},
        // ---- the block walk, after one good entry
        {"cut inside a block's common fields", {after_a({0, 0, BLOCK_FILE})}, ArchiveError::DAMAGED,
         "the archive ends inside a block header " + at_second, {good("a.txt")}},
        {"header shorter than its type's fields", {ArchiveBuilder().file("a.txt", "alpha").block(BLOCK_FILE, 0, 20).bytes()},
         ArchiveError::DAMAGED, "a block header too short for its type " + at_second, {good("a.txt")}},
        {"cut inside the rest of a header",
         {after_a(std::vector<uint8_t>(b_header.begin(), b_header.begin() + 20))}, ArchiveError::DAMAGED,
         "the archive ends inside a block header " + at_second, {good("a.txt")}},
        {"name past the header",
         {ArchiveBuilder().file("a.txt", "alpha").file(entry("b.txt", "beta", [](TestEntry& e) { e.head_size_delta = -1; })).bytes()},
         ArchiveError::DAMAGED, "a file name runs past its header " + at_second, {good("a.txt")}},
        {"HEAD_CRC mismatch",
         {ArchiveBuilder().file("a.txt", "alpha").file(entry("b.txt", "beta", [](TestEntry& e) { e.head_crc = 0x1234; })).bytes()},
         ArchiveError::HEADER_DAMAGED, "header damaged " + at_second, {good("a.txt")}},
        {"a block's data past the end, over the entries after it",
         {ArchiveBuilder().file("a.txt", "alpha").block_claiming(0x7A, LONG_BLOCK_HEAD_SIZE, 1000).file("b.txt", "beta").bytes()},
         ArchiveError::DAMAGED, "the archive ends inside the data of the block " + at_second, {good("a.txt")}},
        {"sub-block's data cut short", {ArchiveBuilder().file("a.txt", "alpha").block_claiming(BLOCK_SUB, 32, 1000).bytes()},
         ArchiveError::DAMAGED, "the archive ends inside a sub-block's data", {good("a.txt")}},
        {"entry's data cut short", {cut_data}, ArchiveError::DAMAGED,
         "the archive ends inside the data of the entry " + at_second,
         {good("a.txt"), Seen{"b.txt", ArchiveError::SHORT_DATA, "the archive ends inside its data"}}},
        // ---- entries that can't be unpacked; the walk goes on
        {"UNP_VER 29", {ArchiveBuilder().file(entry("v.txt", "x", [](TestEntry& e) { e.unp_ver = 29; })).file("a.txt", "alpha").bytes()},
         ArchiveError::NONE, "", {Seen{"v.txt", ArchiveError::BAD_VERSION, "unsupported format version"}, good("a.txt")}},
        {"encrypted", {ArchiveBuilder().file(entry("e.txt", "x", [](TestEntry& e) { e.flags |= ENTRY_ENCRYPTED; })).file("a.txt", "alpha").bytes()},
         ArchiveError::NONE, "", {Seen{"e.txt", ArchiveError::ENCRYPTED, "encrypted"}, good("a.txt")}},
        {"UNP_SIZE of 2 GiB", {ArchiveBuilder().file(entry("l.txt", "x", [](TestEntry& e) { e.unp_size = 0x80000000; })).file("a.txt", "alpha").bytes()},
         ArchiveError::NONE, "", {Seen{"l.txt", ArchiveError::TOO_LARGE, "unpacked size too large"}, good("a.txt")}},
        {"more than the packed bytes can yield",
         {ArchiveBuilder().file(entry("m.txt", "x", [](TestEntry& e) { e.method = 0x33; e.unp_size = 0x7FFFFFFF; })).file("a.txt", "alpha").bytes()},
         ArchiveError::NONE, "", {Seen{"m.txt", ArchiveError::TOO_LARGE, "unpacked size too large"}, good("a.txt")}},
        {"stored UNP_SIZE above PACK_SIZE",
         {ArchiveBuilder().file(entry("s.txt", "short", [](TestEntry& e) { e.unp_size = 6; })).file("a.txt", "alpha").bytes()},
         ArchiveError::NONE, "", {Seen{"s.txt", ArchiveError::SHORT_DATA, "data ends early"}, good("a.txt")}},
        {"packed stream yields less than UNP_SIZE", {packed_entry(100)}, ArchiveError::NONE, "",
         {Seen{"p.txt", ArchiveError::SHORT_DATA, "data ends early"}}},
        {"FILE_CRC mismatch", {ArchiveBuilder().file(entry("c.txt", "x", [](TestEntry& e) { e.file_crc = 0; })).file("a.txt", "alpha").bytes()},
         ArchiveError::NONE, "", {Seen{"c.txt", ArchiveError::BAD_CRC, "CRC-32 mismatch"}, good("a.txt")}},
        {"the sink refuses the bytes", {a}, ArchiveError::NONE, "",
         {Seen{"a.txt", ArchiveError::WRITE_FAILED, "write error"}}, false, "", "", true},
        // ---- reading fails (EIO) at a chosen offset: inside an entry's data the
        // entry fails and the walk goes on; anywhere else the walk ends there
        read_fails({"EIO in the marker search", {sfx}, ArchiveError::READ_FAILED, eio, {}}, 50),
        read_fails({"EIO in the main header", {a}, ArchiveError::READ_FAILED, eio, {}}, MARKER_SIZE + 5),
        read_fails({"EIO in the archive comment", {commented_archive}, ArchiveError::READ_FAILED, eio, {}},
                   MARKER_SIZE + MAIN_HEADER_SIZE + COMMENT_HEADER_SIZE + 1),
        read_fails({"EIO in a block's common fields", {abc}, ArchiveError::READ_FAILED, eio, {good("a.txt")}}, second + 2),
        read_fails({"EIO in the rest of a header: a file comment", {file_commented}, ArchiveError::READ_FAILED, eio,
                    {good("a.txt")}},
                   second + FILE_HEADER_SIZE + 5 + COMMENT_HEADER_SIZE + 1),
        read_fails({"EIO in a sub-block's data", {with_sub_block}, ArchiveError::READ_FAILED, eio, {good("a.txt")}},
                   second + 32 + 50),
        read_fails({"EIO in a stored entry's data", {abc}, ArchiveError::NONE, "",
                    {good("a.txt"), Seen{"b.txt", ArchiveError::READ_FAILED, eio}, good("c.txt")}},
                   data_of(abc, "b.txt").first + 3),
        read_fails({"EIO in a packed entry's data", {apc}, ArchiveError::NONE, "",
                    {good("a.txt"), Seen{"p.txt", ArchiveError::READ_FAILED, eio}, good("c.txt")}},
                   data_of(apc, "p.txt").first + data_of(apc, "p.txt").second / 2),
        read_fails({"taken: EIO in the packed data", {p_only}, ArchiveError::NONE, "",
                    {Seen{"p.txt", ArchiveError::READ_FAILED, eio}}, false, "", "", false, true},
                   data_of(p_only, "p.txt").first + data_of(p_only, "p.txt").second / 2),
        // ---- the archive comment (the entries are read all the same)
        {"comment block larger than its room", {ArchiveBuilder(MAIN_COMMENT, 5).file("a.txt", "alpha").bytes()}, ArchiveError::NONE,
         "", {good("a.txt")}, false, "", "comment damaged: its block does not fit in the header that holds it"},
        {"comment packed by another version",
         {ArchiveBuilder(MAIN_COMMENT, comment_block("note", 15, 0x33, true)).file("a.txt", "alpha").bytes()},
         ArchiveError::NONE, "", {good("a.txt")}, false, "", "comment not readable: packed by format version 15"},
        {"comment fails its CRC", {ArchiveBuilder(MAIN_COMMENT, comment_block("note", 20, METHOD_STORE, false)).file("a.txt", "alpha").bytes()},
         ArchiveError::NONE, "", {good("a.txt")}, false, "", "comment damaged: it fails its CRC"},
        // ---- an entry's packed bytes taken to be unpacked on another thread
        {"taken: packed stream yields less than UNP_SIZE", {packed_entry(100)}, ArchiveError::NONE, "",
         {Seen{"p.txt", ArchiveError::SHORT_DATA, "data ends early"}}, false, "", "", false, true},
        {"taken: FILE_CRC mismatch", {packed_entry(0, 1)}, ArchiveError::NONE, "",
         {Seen{"p.txt", ArchiveError::BAD_CRC, "CRC-32 mismatch"}}, false, "", "", false, true},
        {"taken: the sink refuses the bytes", {packed_entry(0)}, ArchiveError::NONE, "",
         {Seen{"p.txt", ArchiveError::WRITE_FAILED, "write error"}}, false, "", "", true, true},
        // ---- a split entry read from memory, where no volume follows
        {"split entry in memory", {first_volume()}, ArchiveError::NONE, "",
         {good("first.txt"), Seen{"big.bin", ArchiveError::VOLUME_MISSING, "needs the next volume, which is missing"}}},
#ifndef _WIN32
        // ---- files and volume sets
        {"no such file", {}, ArchiveError::OPEN_FAILED, "cannot open '@/set.rar': No such file or directory", {}, true},
        {"a directory", {}, ArchiveError::OPEN_FAILED, "cannot read '@/.': a directory", {}, true, "."},
        // A FIFO is refused without waiting for a writer; a socket can't be opened at all.
        {"a FIFO", {}, ArchiveError::OPEN_FAILED, "cannot read '@/set.rar': not a file that can be read in pieces", {},
         true, "set.rar", "", false, false, [](const std::string& dir) { make_fifo(dir + "/set.rar"); }},
        {"a socket", {}, ArchiveError::OPEN_FAILED, "cannot open '@/set.rar': No such device or address", {}, true,
         "set.rar", "", false, false, [](const std::string& dir) { make_socket(dir + "/set.rar"); }},
        {"reading fails", {}, ArchiveError::READ_FAILED, "cannot read '/proc/self/mem': Input/output error", {}, true,
         "/proc/self/mem"},
        {"next volume missing", {first_volume()}, ArchiveError::NONE, "",
         {good("first.txt"), Seen{"big.bin", ArchiveError::VOLUME_MISSING, "needs volume '@/set.r00', which is missing"}},
         true},
        {"next volume a FIFO", {first_volume()}, ArchiveError::NONE, "",
         {good("first.txt"),
          Seen{"big.bin", ArchiveError::OPEN_FAILED, "cannot read '@/set.r00': not a file that can be read in pieces"}},
         true, "set.rar", "", false, false, [](const std::string& dir) { make_fifo(dir + "/set.r00"); }},
        {"next volume a socket", {first_volume()}, ArchiveError::NONE, "",
         {good("first.txt"), Seen{"big.bin", ArchiveError::OPEN_FAILED, "cannot open '@/set.r00': No such device or address"}},
         true, "set.rar", "", false, false, [](const std::string& dir) { make_socket(dir + "/set.r00"); }},
        {"next volume damaged between entries",
         {ArchiveBuilder(MAIN_VOLUME).file("first.txt", "first").bytes(), volume_main_damaged}, ArchiveError::VOLUME_DAMAGED,
         "volume '@/set.r00' is damaged: main header damaged", {good("first.txt")}, true},
        {"next volume's main header damaged", {first_volume(), volume_main_damaged}, ArchiveError::NONE, "",
         {good("first.txt"),
          Seen{"big.bin", ArchiveError::VOLUME_DAMAGED, "volume '@/set.r00' is damaged: main header damaged"}},
         true},
        {"next file not a volume", {first_volume(), not_a_volume}, ArchiveError::NONE, "",
         {good("first.txt"),
          Seen{"big.bin", ArchiveError::VOLUME_DAMAGED, "volume '@/set.r00' is damaged: '@/set.r00' is not a volume"}},
         true},
        {"next volume's block damaged", {first_volume(), damaged_volume}, ArchiveError::NONE, "",
         {good("first.txt"),
          Seen{"big.bin", ArchiveError::VOLUME_DAMAGED,
               "volume '@/set.r00' is damaged: header damaged at offset 20 of '@/set.r00'"}},
         true},
        {"next volume ends before any entry", {first_volume(), ArchiveBuilder(MAIN_VOLUME).bytes()}, ArchiveError::NONE, "",
         {good("first.txt"), Seen{"big.bin", ArchiveError::VOLUME_DAMAGED, "volume '@/set.r00' does not continue it"}},
         true},
        {"next volume does not continue the entry", {first_volume(), no_continuation}, ArchiveError::NONE, "",
         {good("first.txt"), Seen{"big.bin", ArchiveError::VOLUME_DAMAGED, "volume '@/set.r00' does not continue it"},
          good("other.txt")},
         true},
        {"next volume continues another name", {first_volume(), renamed}, ArchiveError::VOLUME_SET_REFUSED,
         "volume set refused: '@/set.r00' continues another entry (the set changes its name)",
         {good("first.txt"),
          Seen{"big.bin", ArchiveError::VOLUME_SET_REFUSED,
               "volume set refused: '@/set.r00' continues another entry (the set changes its name)"}},
         true},
        {"a part's packed CRC-32", {first_volume(1), last_volume}, ArchiveError::NONE, "",
         {good("first.txt"),
          Seen{"big.bin", ArchiveError::VOLUME_DAMAGED, "the packed data in '@/set.rar' fails its CRC-32"},
          good("last.txt")},
         true},
        {"opened at a later volume", {{}, last_volume}, ArchiveError::NONE, "",
         {Seen{"big.bin", ArchiveError::BEGINS_EARLIER, "begins in an earlier volume"}, good("last.txt")}, true,
         "set.r00"},
        {"begins in a volume that is missing", {first_volume(), {}, continued_from_missing}, ArchiveError::NONE, "",
         {good("first.txt"), Seen{"big.bin", ArchiveError::VOLUME_MISSING, "needs volume '@/set.r00', which is missing"},
          Seen{"mid.bin", ArchiveError::BEGINS_EARLIER, "begins in volume '@/set.r00', which can't be read"},
          good("last.txt")},
         true},
        // ---- reading a later volume fails (EIO)
        read_fails({"EIO in a later volume's main header", {first_volume(), last_volume}, ArchiveError::NONE, "",
                    {good("first.txt"),
                     Seen{"big.bin", ArchiveError::VOLUME_DAMAGED, "volume '@/set.r00' is damaged: " + eio_r00}},
                    true},
                   MARKER_SIZE + 5, 1),
        read_fails({"EIO in a later volume's part header", {first_volume(), last_volume}, ArchiveError::NONE, "",
                    {good("first.txt"),
                     Seen{"big.bin", ArchiveError::VOLUME_DAMAGED, "volume '@/set.r00' is damaged: " + eio_r00}},
                    true},
                   data_of(last_volume, "big.bin").first - 5, 1),
        read_fails({"EIO in a later volume's part data", {first_volume(), last_volume}, ArchiveError::NONE, "",
                    {good("first.txt"), Seen{"big.bin", ArchiveError::READ_FAILED, eio_r00}, good("last.txt")}, true},
                   data_of(last_volume, "big.bin").first + 500, 1),
        read_fails({"EIO in a later volume between entries", {first_volume(), last_volume}, ArchiveError::READ_FAILED,
                    eio_r00, {good("first.txt"), good("big.bin")}, true},
                   data_of(last_volume, "last.txt").first - 5, 1),
#endif
    };
#ifndef _WIN32
    // A later part packed otherwise than the first: the entry fails, naming the
    // volume, and the walk goes on after the part.
    const std::vector<std::pair<const char*, void (*)(TestEntry&)>> changes = {
        {"METHOD", [](TestEntry& e) { e.method = 0x33; }},
        {"HOST_OS", [](TestEntry& e) { e.host_os = 3; }},
        {"FTIME", [](TestEntry& e) { e.ftime = 1; }},
        {"UNP_VER", [](TestEntry& e) { e.unp_ver = 15; }},
    };
    // `field` serves as the row's label and as the last word of the expected message, so the two
    // can't drift apart.
    for (const auto& [field, change] : changes) {
        TestEntry p = part("big.bin", big, 1000, 3000, ENTRY_SPLIT_BEFORE);
        // Applied to a part that is otherwise right, so just one field differs from the first
        // part. With METHOD the bytes are still stored ones: the difference has to be reported
        // before any attempt to decode them.
        change(p);
        rows.push_back({field, {first_volume(), ArchiveBuilder(MAIN_VOLUME).file(p).file("last.txt", "last").bytes()},
                        ArchiveError::NONE, "",
                        {good("first.txt"),
                         Seen{"big.bin", ArchiveError::VOLUME_DAMAGED,
                              std::string("volume '@/set.r00' continues it with another ") + field},
                         good("last.txt")},
                        true});
    }
    // A middle volume cut inside its part of the entry: the entry fails once,
    // its last part passed over, and the walk goes on in the volume after.
    std::vector<uint8_t> middle_cut =
        ArchiveBuilder(MAIN_VOLUME).file(part("big.bin", big, 1000, 2000, ENTRY_SPLIT_BEFORE | ENTRY_SPLIT_AFTER)).bytes();
    // The part holds 1000 bytes and loses its last 500. Its header at offset 20, after the marker
    // and main header, stays whole and still claims 1000, so the message is about the data and not
    // the header.
    middle_cut.resize(middle_cut.size() - 500);
    const std::vector<uint8_t> third =
        ArchiveBuilder(MAIN_VOLUME).file(part("big.bin", big, 2000, 3000, ENTRY_SPLIT_BEFORE)).file("last.txt", "last").bytes();
    rows.push_back({"a middle volume cut inside the entry's data", {first_volume(), middle_cut, third}, ArchiveError::NONE, "",
                    {good("first.txt"),
                     Seen{"big.bin", ArchiveError::VOLUME_DAMAGED,
                          "volume '@/set.r00' is damaged: the archive ends inside the data of the entry at offset 20 of "
                          "'@/set.r00'"},
                     good("last.txt")},
                    true});
    // A set that loops: set.r00 is set.rar again.
    const std::string loop_dir = make_scratch_dir("reader-loop");
    // The folder is made here and not by run(), because it needs a link. The row therefore gives
    // the full path to open and writes the folder into its messages; '@' would stand for the other
    // folder that run() makes.
    write_file(loop_dir + "/set.rar", first_volume());
    // The target is relative, so the link leads to the set.rar beside it. The two paths differ, so
    // the reader can't find the loop by comparing names.
    ASSERT_EQ(::symlink("set.rar", (loop_dir + "/set.r00").c_str()), 0);
    // The refusal is expected twice, on the entry that needed the volume and on the walk, which
    // ends there.
    rows.push_back({"the set loops", {}, ArchiveError::VOLUME_SET_REFUSED,
                    "volume set refused: '" + loop_dir + "/set.r00' is a volume read before (the set loops)",
                    {good("first.txt"),
                     Seen{"big.bin", ArchiveError::VOLUME_SET_REFUSED,
                          "volume set refused: '" + loop_dir + "/set.r00' is a volume read before (the set loops)"}},
                    true, loop_dir + "/set.rar"});
#endif

    // The table is complete by now and no longer grows, so the pointer to a row that run() hands
    // to the reader stays valid.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.site);
        // Fresh for each row, so a row read from memory does not see the folder of the one before
        // it.
        std::string dir;
        const Outcome o = run(row, dir);
        // EXPECT throughout, so one wrong row does not keep the rest from being run.
        EXPECT_EQ(o.error, row.error) << archive_error_text(o.error);
        EXPECT_EQ(o.why, expand(row.why, dir));
        EXPECT_EQ(o.comment_why, row.comment_why);
        // The row is const, so '@' is replaced in a copy.
        std::vector<Seen> expected = row.entries;
        for (Seen& s : expected)
            s.why = expand(s.why, dir);
        // Compares whole lists: a missing entry, an extra one or a changed order fails as well as
        // a wrong message.
        EXPECT_EQ(o.entries, expected);
    }
}

// Out of memory, no exception leaves the library: a sink, a reader of the
// packer's input or the library itself throwing std::bad_alloc ends the call
// with NO_MEMORY, the entries before it still good.
TEST(ReaderErrors, OutOfMemoryIsAnErrorNotAnException)
{
    const std::vector<uint8_t> bytes = ArchiveBuilder().file("a.txt", "alpha").file("b.txt", "beta").bytes();
    ArchiveReader r;
    ASSERT_EQ(reader_open_memory(r, bytes.data(), bytes.size()), ArchiveError::NONE);
    const UnpackSink accept{accept_bytes, nullptr};
    // Throws from inside the library's call to the sink, so the exception has to be caught within
    // reader_unpack and come back as an error code.
    const UnpackSink full{[](void*, const uint8_t*, uint32_t) -> int { throw std::bad_alloc(); }, nullptr};
    ASSERT_EQ(reader_next(r), 1);
    // The first entry goes through a sink that works, which shows that the reader was fine up to
    // the failure.
    EXPECT_EQ(reader_unpack(r, &accept), ArchiveError::NONE);
    ASSERT_EQ(reader_next(r), 1);
    EXPECT_EQ(reader_unpack(r, &full), ArchiveError::NO_MEMORY);
    EXPECT_EQ(r.entry.why, "out of memory");
    // Unlike a bad CRC or a read error within an entry's data, running out of memory ends the
    // walk: there is no next entry and the reader itself now carries the error.
    EXPECT_EQ(reader_next(r), 0);
    EXPECT_EQ(r.error, ArchiveError::NO_MEMORY);
    reader_close(r);

    MemArchive a = open_archive(bytes.data(), static_cast<uint32_t>(bytes.size()));
    std::vector<std::string> visited;
    EXPECT_EQ(walk_archive(&a, true,
                           [&](const ReaderEntry& e, const std::vector<uint8_t>&) {
                               // Recorded before throwing, so the list below shows that both
                               // entries were visited and that the walk did not call back again
                               // after the exception.
                               visited.push_back(e.name);
                               if (visited.size() == 2)
                                   throw std::bad_alloc();
                           }),
              ArchiveError::NO_MEMORY);
    EXPECT_EQ(visited, (std::vector<std::string>{"a.txt", "b.txt"}));

    PackInput in;
    in.name = "in.txt";
    // A size above 0 gives the packer bytes to ask for, and the read function throws when asked.
    in.size = 10;
    in.read = [](uint64_t, uint8_t*, size_t, std::string&) -> bool { throw std::bad_alloc(); };
    MemorySink sink;
    const PackResult packed = write_archive({in}, PackOptions{}, sink);
    // The result reports the failure in three ways, a flag, a code and a text, and all of them
    // must agree.
    EXPECT_FALSE(packed.ok);
    EXPECT_EQ(packed.code, ArchiveError::NO_MEMORY);
    EXPECT_EQ(packed.error, "out of memory");
}
