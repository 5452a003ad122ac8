// The game's archive as our packer writes it: a walk over the packed stream of
// every entry, independent of the program's decoder, shows what the decoder
// meets there (literals, every match kind, table sets inside entries that keep
// the previous lengths, input refills), and the program's own loader turns
// every entry back into the committed picture.
#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/lookup/image.h"
#include "archive/lookup/mem_archive.h"
#include "assets/asset_archive.h"
#include "tests/support/testdata.h"

namespace {

// Builds the value from the highest byte down, so the bytes 34 12 give 0x1234. There is no range
// check: the caller must make sure that at + width stays inside b.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | b[at + i];
    return v;
}

// LENGTH_BASE and LENGTH_BITS are read as a pair: a code stands for its base plus the value of its
// extra bits. Code 12 has base 16 and 2 bits and covers 16 to 19, and the next base is 20.
// Changing one table without the other would leave gaps or overlaps.
const uint32_t LENGTH_BASE[28] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
const uint8_t LENGTH_BITS[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// The same scheme for short distances: the ranges run from 0..3 up to 192..255, and the caller
// adds 1, which makes distances 1 to 256.
const uint8_t SHORT_BASE[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t SHORT_BITS[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Fills both tables on the first call; base[47] is nonzero afterwards and so serves as the
// "already filled" mark. Codes 0 to 3 have no extra bits, code 4 has base 4 and 1 bit, code 6 has
// base 8 and 2 bits. From code 34 on, whose base is 131072, each code has 16 bits.
uint32_t distance_base(int c, uint8_t& bits)
{
    static uint32_t base[48];
    static uint8_t extra[48];
    if (base[47] == 0)
        for (int i = 0, b = 0; i < 48; ++i) {
            extra[i] = uint8_t(i < 4 ? 0 : i < 34 ? (i - 2) / 2 : 16);
            base[i] = uint32_t(b);
            b += 1 << extra[i];
        }
    bits = extra[c];
    return base[c];
}

// What the walk found in the stream.
struct Counts {
    long literals = 0;
    long repeat_last = 0;      // 256
    long recent = 0;           // 257..260
    long short_match = 0;      // 261..268
    long match = 0;            // 270..297
    long inner_tables = 0;     // 269
    long inner_kept = 0;       // 269 with the keep-previous-lengths bit
    long refills = 0;
    long audio_tables = 0;
};

// Reads one entry's packed bits, most significant first, and tracks where the
// program's decoder would refill its 8192-byte input buffer.
class Walker {
public:
    // Neither the packed bytes nor the counts are copied, so both must outlive the walker. The
    // distance ring and the previous lengths start at zero, so a walker is meant for one entry.
    Walker(const uint8_t* data, size_t size, Counts& counts) : data_(data), size_(size), counts_(counts) {}

    // Adds up output lengths without producing any bytes. It succeeds if the symbols give exactly
    // unpacked_size and use up the packed data to within two bytes; otherwise why holds the
    // reason.
    bool entry(uint32_t unpacked_size, std::string& why)
    {
        if (!table_set(false, why))
            return false;
        uint64_t out = 0;
        while (out < unpacked_size) {
            // Tested once before a symbol, with 30 bytes of the 8192 left. The longest symbol, a
            // match, takes at most 15 + 5 + 15 + 16 = 51 bits, so it can't run out of buffer
            // halfway.
            refill_if_past(8162);
            if (past_end())
                return fail(why, "the stream ends before the entry's bytes");
            int s = decode(literal_);
            if (s < 256) {
                ++counts_.literals;
                out += 1;
            } else if (s == 256) {
                ++counts_.repeat_last;
                // The repeated distance enters the ring again, but the last length and distance
                // stay as they are, so a run of 256s repeats the same match.
                push(last_distance_);
                out += last_length_;
            } else if (s <= 260) {
                ++counts_.recent;
                // ring_index_ is the next slot to write. As 256 is a multiple of 4, symbol 257
                // picks the slot before it, the newest distance, and 260 picks the oldest of the
                // four.
                uint32_t distance = ring_[(ring_index_ - uint32_t(s)) & 3];
                int c = decode(repeat_length_);
                uint32_t length = LENGTH_BASE[c] + 2 + bits(LENGTH_BITS[c]);
                // Far distances imply longer matches, so the stream leaves that part out. With
                // code 8, an extra bit of 1 and distance 9000 the length is 8 + 2 + 1 + 2 = 13.
                length += (distance >= 257) + (distance >= 8192) + (distance >= 262144);
                record(length, distance);
                out += length;
            } else if (s <= 268) {
                ++counts_.short_match;
                int k = s - 261;
                // The length is fixed at 2, so just a distance offset is read. Symbol 264 gives k
                // = 3, and with extra bits of value 5 the distance is 16 + 1 + 5 = 22.
                record(2, SHORT_BASE[k] + 1 + bits(SHORT_BITS[k]));
                out += 2;
            } else if (s == 269) {
                ++counts_.inner_tables;
                // A table set adds nothing to out; the loop goes on with the new codes, while the
                // ring and the last match are kept.
                if (!table_set(true, why))
                    return false;
            } else {
                ++counts_.match;
                int k = s - 270;
                // The order of reads is that of the stream: length code, length bits, distance
                // code, distance bits. Swapping any two would put the walk out of step for the
                // rest of the entry.
                uint32_t length = LENGTH_BASE[k] + 3 + bits(LENGTH_BITS[k]);
                uint8_t extra = 0;
                uint32_t base = distance_base(decode(distance_), extra);
                // extra was set by the distance_base call above, so this has to stay a separate
                // statement. Code 6 with extra bits of value 3 gives 8 + 1 + 3 = 12.
                uint32_t distance = base + 1 + bits(extra);
                length += (distance >= 8192) + (distance >= 262144);
                record(length, distance);
                out += length;
            }
        }
        if (out != unpacked_size)
            return fail(why, "the last symbol runs past the entry's size");
        if (past_end())
            return fail(why, "the symbols reach past the packed bytes");
        // Rounds the bit position up to whole bytes and lets two more go unused. At bit 81 that is
        // 11 bytes, so a size of 13 passes and 14 fails.
        if ((bit_ + 7) / 8 + 2 < size_)
            return fail(why, "packed bytes are left over after the entry's last symbol");
        return true;
    }

private:
    // A canonical code: shorter codes first, symbols ascending within a length.
    struct Code {
        // count and sorted together define the whole code: how many symbols have each length, and
        // the symbols in code order. Symbols of length 0 get no code.
        uint32_t count[16] = {};
        std::vector<int> sorted;

        void build(std::vector<uint8_t>::const_iterator begin, std::vector<uint8_t>::const_iterator end)
        {
            std::fill(count, count + 16, 0);
            sorted.clear();
            for (int length = 1; length <= 15; ++length)
                for (auto it = begin; it != end; ++it)
                    if (*it == length) {
                        ++count[length];
                        // Symbols are numbered from begin, so a code built from the middle of the
                        // 374 lengths still starts at symbol 0.
                        sorted.push_back(int(it - begin));
                    }
        }
    };

    bool fail(std::string& why, const char* what)
    {
        why = what;
        return false;
    }

    bool past_end() const { return bit_ / 8 > size_; }

    // Bytes beyond the end read as zero, so peeking never leaves the data. Three bytes are enough,
    // since at most 7 bits are skipped before the 16 wanted.
    uint32_t peek16() const
    {
        size_t at = bit_ / 8;
        uint32_t v = 0;
        for (size_t i = 0; i < 3; ++i)
            v = v << 8 | (at + i < size_ ? data_[at + i] : 0);
        return v >> (8 - bit_ % 8) & 0xFFFF;
    }

    uint32_t bits(int n)
    {
        if (n == 0)
            return 0;
        uint32_t v = peek16() >> (16 - n);
        bit_ += size_t(n);
        return v;
    }

    // Reads a code bit by bit.
    int decode(const Code& code)
    {
        // first is the smallest code of the current length and index the number of symbols with
        // shorter codes. With lengths 1, 2, 2 the bits 11 fail at length 1; then first is 2, index
        // is 1 and value is 3, which gives sorted[2], the third symbol.
        uint32_t value = 0, first = 0;
        size_t index = 0;
        for (int length = 1; length <= 15; ++length) {
            value = value << 1 | bits(1);
            if (value >= first && value - first < code.count[length])
                return code.sorted[index + (value - first)];
            index += code.count[length];
            first = (first + code.count[length]) << 1;
        }
        // Bits that match no code count as symbol 0, with 15 bits used up.
        return 0;
    }

    void refill_if_past(size_t threshold)
    {
        // Moves a pretend buffer along without copying anything. The thresholds passed in are all
        // above the step of 8160, so buffer_start_ never overtakes the read position and the
        // unsigned difference can't wrap. At byte 8163 with threshold 8162, the start becomes 8160
        // and the difference 3.
        while (bit_ / 8 - buffer_start_ > threshold) {
            buffer_start_ += 8160;
            ++counts_.refills;
        }
    }

    void push(uint32_t distance) { ring_[ring_index_++ & 3] = distance; }

    void record(uint32_t length, uint32_t distance)
    {
        last_length_ = length;
        last_distance_ = distance;
        push(distance);
    }

    // Reads the code lengths for all three codes and rebuilds them. It runs at the start of an
    // entry and again at symbol 269; inside affects just the count of kept tables.
    bool table_set(bool inside, std::string& why)
    {
        refill_if_past(8167);
        uint32_t w = peek16();
        bits(2);
        if (w & 0x8000) {
            ++counts_.audio_tables;
            return fail(why, "an audio table set (the pictures are packed in LZ mode)");
        }
        bool keep = (w & 0x4000) != 0;
        if (inside && keep)
            ++counts_.inner_kept;
        // The lengths below are stored as differences from prev_, so without the keep bit they
        // must start from zeros.
        if (!keep)
            prev_.assign(374, 0);
        std::vector<uint8_t> length_lengths;
        for (int i = 0; i < 19; ++i)
            length_lengths.push_back(uint8_t(bits(4)));
        Code length_code;
        length_code.build(length_lengths.begin(), length_lengths.end());
        std::vector<uint8_t> lengths(374, 0);
        for (size_t i = 0; i < lengths.size();) {
            refill_if_past(8187);
            int s = decode(length_code);
            if (s < 16) {
                // The sum wraps at 16, which lets a difference lower a length: previous 5 and
                // symbol 14 give 19 & 15 = 3.
                lengths[i] = uint8_t((s + prev_[i]) & 15);
                ++i;
                continue;
            }
            // Symbol 16 repeats the length before it 3 to 6 times, 17 writes 3 to 10 zeros and 18
            // writes 11 to 138. A run that would pass the 374th length is cut off there.
            size_t n = s == 16 ? 3 + bits(2) : s == 17 ? 3 + bits(3) : 11 + bits(7);
            uint8_t value = s == 16 && i > 0 ? lengths[i - 1] : 0;
            for (; n > 0 && i < lengths.size(); --n)
                lengths[i++] = value;
        }
        prev_ = lengths;
        // The 374 lengths are split into 298 literal and match symbols, 48 distance codes and 28
        // length codes for the recent distances.
        literal_.build(lengths.begin(), lengths.begin() + 298);
        distance_.build(lengths.begin() + 298, lengths.begin() + 346);
        repeat_length_.build(lengths.begin() + 346, lengths.end());
        return !past_end() || fail(why, "a table set runs past the packed bytes");
    }

    const uint8_t* data_;
    size_t size_;
    Counts& counts_;
    size_t bit_ = 0;
    size_t buffer_start_ = 0;
    std::vector<uint8_t> prev_ = std::vector<uint8_t>(374, 0);
    Code literal_, distance_, repeat_length_;
    uint32_t ring_[4] = {};
    uint32_t ring_index_ = 0;
    uint32_t last_length_ = 0;
    uint32_t last_distance_ = 0;
};

struct Entry {
    std::string name;
    uint32_t unp_size;
    uint8_t method;
    std::vector<uint8_t> packed;
};

// Steps from header to header by name size and packed size, starting behind the 20 bytes of marker
// and main header. A header or data block that doesn't fit ends the walk, and the entries before
// it are returned.
std::vector<Entry> entries_of(const std::vector<uint8_t>& rar)
{
    std::vector<Entry> entries;
    size_t pos = 20;
    while (pos + 32 <= rar.size()) {
        uint32_t name_size = le(rar, pos + 26, 2), pack_size = le(rar, pos + 7, 4);
        size_t data = pos + 32 + name_size;
        if (data + pack_size > rar.size())
            break;
        entries.push_back({std::string(rar.begin() + long(pos) + 32, rar.begin() + long(data)), le(rar, pos + 11, 4),
                           rar[pos + 25], std::vector<uint8_t>(rar.begin() + long(data), rar.begin() + long(data + pack_size))});
        pos = data + pack_size;
    }
    return entries;
}

TEST(AssetArchive, StreamsUseEveryKindOfSymbolAndManyRefills)
{
    std::vector<Entry> entries = entries_of(read_file(source_path("assets/quindora.rar")));
    ASSERT_EQ(entries.size(), 25u);
    Counts total;
    long largest_refills = 0;
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.method, 0x33);
        // Fresh counts for each entry, so that literals and the largest number of refills can be
        // judged per entry, while the other kinds need to turn up just once in the whole archive.
        Counts counts;
        std::string why;
        EXPECT_TRUE(Walker(e.packed.data(), e.packed.size(), counts).entry(e.unp_size, why)) << why;
        EXPECT_GT(counts.literals, 0);
        total.literals += counts.literals;
        total.repeat_last += counts.repeat_last;
        total.recent += counts.recent;
        total.short_match += counts.short_match;
        total.match += counts.match;
        total.inner_tables += counts.inner_tables;
        total.inner_kept += counts.inner_kept;
        total.refills += counts.refills;
        largest_refills = std::max(largest_refills, counts.refills);
    }
    EXPECT_GT(total.literals, 0);
    EXPECT_GT(total.repeat_last, 0) << "symbol 256";
    EXPECT_GT(total.recent, 0) << "symbols 257 to 260";
    EXPECT_GT(total.short_match, 0) << "symbols 261 to 268";
    EXPECT_GT(total.match, 0) << "symbols 270 to 297";
    EXPECT_GT(total.inner_tables, 0) << "table sets inside entries";
    EXPECT_GT(total.inner_kept, 0) << "table sets inside entries that keep the previous lengths";
    EXPECT_GE(total.refills, 5);
    // A third refill needs a read position beyond byte 24482, so this asks for at least one entry
    // with that much packed data.
    EXPECT_GE(largest_refills, 3);
    std::printf("literals %ld, 256: %ld, 257-260: %ld, 261-268: %ld, 270-297: %ld, "
                "table sets inside entries %ld (%ld keeping lengths), refills %ld (largest entry %ld)\n",
                total.literals, total.repeat_last, total.recent, total.short_match, total.match,
                total.inner_tables, total.inner_kept, total.refills, largest_refills);
}

// The archive the program carries is the committed one, and the program's
// loader gives back every committed picture from it.
TEST(AssetArchive, ProgramLoadsEveryPictureFromIt)
{
    std::vector<uint8_t> rar = read_file(source_path("assets/quindora.rar"));
    // Must come before std::equal, which reads rar.size() bytes from asset_archive.
    ASSERT_EQ(asset_archive_size, rar.size());
    EXPECT_TRUE(std::equal(rar.begin(), rar.end(), asset_archive));
    MemArchive archive = open_archive(asset_archive, asset_archive_size);
    MemArchive* saved = archive_source;
    archive_source = &archive;
    for (const Entry& e : entries_of(rar)) {
        SDL_Surface* s = load_image(e.name.c_str());
        ASSERT_NE(s, nullptr) << e.name;
        std::vector<uint8_t> bmp = read_file(source_path("assets/pictures/" + e.name));
        // Bytes 18 and 22 of the committed BMP hold its width and height, so the expected size
        // comes from the picture file itself.
        EXPECT_EQ(s->w, int(le(bmp, 18, 4))) << e.name;
        EXPECT_EQ(s->h, int(le(bmp, 22, 4))) << e.name;
        SDL_FreeSurface(s);
    }
    archive_source = saved;
}

}  // namespace
