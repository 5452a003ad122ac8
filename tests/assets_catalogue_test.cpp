// The committed pictures against the asset catalogue: names and order, the
// exact BMP layout, sizes and depths, and the colour rules that the game's
// drawing relies on (keys present where they must be, absent where a picture
// is drawn whole, no fringe toward a key, the cell square under the pieces).
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/lookup/extract.h"
#include "archive/lookup/mem_archive.h"
#include "tests/support/testdata.h"

namespace {

// Written as 0xRRGGBB, the form that Bmp::rgb and the palette use, so pixels can be compared with
// them directly.
constexpr uint32_t TEXT_KEY = 0xE0A040;
constexpr uint32_t PIECE_KEY = 0xE00080;
constexpr uint32_t CELL_BORDER = 0x008000;
constexpr uint32_t CELL_FACE = 0x60C000;

enum class Key { NONE, TEXT, PIECE };
enum class Piece { NONE, BLACK, WHITE };

struct Picture {
    const char* name;
    // Size of the whole file. For 24 by 24 at 8 bits it is 1078 bytes of headers and palette plus
    // 576 of pixels, 1654; for 320 by 240 at 24 bits it is 54 + 230400.
    uint32_t unp_size;
    int w;
    int h;
    int bits;
    Key key;
    Piece piece;      // what the middle of the picture shows
    bool on_cell;     // drawn on the cell square, never keyed in a cell
};

// In archive order.
const Picture CATALOGUE[] = {
    {"pionnoir3.bmp", 1654, 24, 24, 8, Key::PIECE, Piece::BLACK, false},
    {"pionnoir.bmp", 1654, 24, 24, 8, Key::NONE, Piece::BLACK, true},
    {"txt_bpo.bmp", 7610, 282, 23, 8, Key::TEXT, Piece::NONE, false},
    {"txt_draws.bmp", 8918, 157, 49, 8, Key::TEXT, Piece::NONE, false},
    {"txt_loses.bmp", 8330, 145, 49, 8, Key::TEXT, Piece::NONE, false},
    {"txt_wins.bmp", 8134, 142, 49, 8, Key::TEXT, Piece::NONE, false},
    {"txt_wpo.bmp", 7702, 287, 23, 8, Key::TEXT, Piece::NONE, false},
    {"quindora2.bmp", 2698, 18, 81, 8, Key::TEXT, Piece::NONE, false},
    {"quindora2b.bmp", 2698, 18, 81, 8, Key::TEXT, Piece::NONE, false},
    {"fond5.bmp", 230454, 320, 240, 24, Key::NONE, Piece::NONE, false},
    {"fond.bmp", 77878, 320, 240, 8, Key::NONE, Piece::NONE, false},
    {"pionblanc2.bmp", 1654, 24, 24, 8, Key::NONE, Piece::WHITE, true},
    {"pionblanc3.bmp", 1654, 24, 24, 8, Key::PIECE, Piece::WHITE, false},
    {"pionblanc.bmp", 1654, 24, 24, 8, Key::NONE, Piece::WHITE, true},
    {"pionnoir2.bmp", 1654, 24, 24, 8, Key::NONE, Piece::BLACK, true},
    {"titlescreen.bmp", 230454, 320, 240, 24, Key::NONE, Piece::NONE, false},
    {"txt_humvscom1.bmp", 6782, 183, 31, 8, Key::TEXT, Piece::NONE, false},
    {"txt_humvscom1b.bmp", 6782, 183, 31, 8, Key::TEXT, Piece::NONE, false},
    {"txt_humvscom2.bmp", 7030, 192, 31, 8, Key::TEXT, Piece::NONE, false},
    {"txt_humvscom2b.bmp", 7030, 192, 31, 8, Key::TEXT, Piece::NONE, false},
    {"txt_humvscom3.bmp", 6782, 183, 31, 8, Key::TEXT, Piece::NONE, false},
    {"txt_humvscom3b.bmp", 6782, 183, 31, 8, Key::TEXT, Piece::NONE, false},
    {"txt_humvshum.bmp", 5790, 151, 31, 8, Key::TEXT, Piece::NONE, false},
    {"txt_humvshumb.bmp", 5790, 151, 31, 8, Key::TEXT, Piece::NONE, false},
    {"fondmess.bmp", 2302, 34, 34, 8, Key::NONE, Piece::NONE, false},
};

// Also used with a width of 3 for palette entries: the bytes 40 A0 E0 give 0xE0A040. It doesn't
// check the range, so callers test the file's size first.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int width)
{
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = v << 8 | b[at + i];
    return v;
}

// A BMP file as the catalogue describes it; parse() checks its layout.
struct Bmp {
    // A default Bmp has no bytes; the tests take that as the sign that parse() gave up.
    int w = 0;
    int h = 0;
    int bits = 0;
    std::vector<uint32_t> palette;  // 0xRRGGBB
    std::vector<uint8_t> bytes;

    // Rows are padded to a multiple of 4 bytes. A width of 282 at 8 bits takes 284, and 23 such
    // rows plus 1078 make the 7610 bytes listed for txt_bpo.bmp.
    size_t stride() const { return (size_t(w) * (bits / 8) + 3) & ~size_t(3); }
    // 54 bytes are the two headers, 14 and 40; an 8-bit file adds 256 palette entries of 4 bytes.
    size_t offset() const { return bits == 8 ? 1078 : 54; }
    // Rows are stored bottom-up.
    size_t at(int x, int y) const { return offset() + size_t(h - 1 - y) * stride() + size_t(x) * (bits / 8); }
    int index(int x, int y) const { return bytes[at(x, y)]; }
    uint32_t rgb(int x, int y) const
    {
        if (bits == 8)
            return palette[index(x, y)];
        size_t p = at(x, y);
        // The file holds a pixel as blue, green, red, so the third byte is the red one.
        return uint32_t(bytes[p + 2]) << 16 | uint32_t(bytes[p + 1]) << 8 | bytes[p];
    }
};

// A wrong size returns an empty Bmp; any other mismatch is reported and parsing goes on, with w, h
// and bits taken from the catalogue and not from the file.
Bmp parse(const Picture& pic, std::vector<uint8_t> bytes)
{
    Bmp bmp;
    SCOPED_TRACE(pic.name);
    EXPECT_EQ(bytes.size(), pic.unp_size);
    // Everything below reads at fixed offsets, which a shorter file might not have.
    if (bytes.size() != pic.unp_size)
        return bmp;
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(le(bytes, 2, 4), pic.unp_size);               // bfSize
    EXPECT_EQ(le(bytes, 10, 4), pic.bits == 8 ? 1078u : 54u);  // bfOffBits
    EXPECT_EQ(le(bytes, 14, 4), 40u);                        // biSize
    EXPECT_EQ(int32_t(le(bytes, 18, 4)), pic.w);
    EXPECT_EQ(int32_t(le(bytes, 22, 4)), pic.h);             // positive: bottom-up
    EXPECT_EQ(le(bytes, 26, 2), 1u);                         // planes
    EXPECT_EQ(le(bytes, 28, 2), uint32_t(pic.bits));
    EXPECT_EQ(le(bytes, 30, 4), 0u);                         // BI_RGB
    if (pic.bits == 8) {
        // Zero means the full 256 colours for this depth, so both values fit the pixel offset of
        // 1078.
        uint32_t used = le(bytes, 46, 4);
        EXPECT_TRUE(used == 0 || used == 256) << "biClrUsed " << used;
    }
    bmp.w = pic.w;
    bmp.h = pic.h;
    bmp.bits = pic.bits;
    EXPECT_EQ(bmp.offset() + bmp.stride() * size_t(pic.h), bytes.size());
    // The fourth byte of a palette entry is unused, so three are read. A 24-bit picture keeps an
    // empty palette.
    if (pic.bits == 8)
        for (size_t i = 0; i < 256; ++i)
            bmp.palette.push_back(le(bytes, 54 + 4 * i, 3));
    // Moved last, since the checks above still read from bytes.
    bmp.bytes = std::move(bytes);
    return bmp;
}

Bmp load(const Picture& pic)
{
    return parse(pic, read_file(source_path(std::string("assets/pictures/") + pic.name)));
}

uint32_t key_colour(Key key)
{
    // Anything but TEXT gives PIECE_KEY, so callers must leave out pictures with Key::NONE
    // beforehand.
    return key == Key::TEXT ? TEXT_KEY : PIECE_KEY;
}

// Pixels as 0xRRGGBB, row by row.
struct Pixels {
    // Kept apart from Bmp so that the fringe check can also run on a picture made in memory.
    int w = 0;
    int h = 0;
    std::vector<uint32_t> rgb;

    uint32_t at(int x, int y) const { return rgb[size_t(y) * w + x]; }
};

Pixels pixels_of(const Bmp& bmp)
{
    // Filled from the top row down; Bmp::at has already turned the bottom-up order round.
    Pixels p{bmp.w, bmp.h, {}};
    for (int y = 0; y < bmp.h; ++y)
        for (int x = 0; x < bmp.w; ++x)
            p.rgb.push_back(bmp.rgb(x, y));
    return p;
}

// Counts edge pixels that look like a mix of the key and the pixel behind
// them: what anti-aliasing against the key leaves, and what shows as a halo
// of the key's colour once the key is taken out on the screen.
int fringe_pixels(const Pixels& p, uint32_t key)
{
    // Channel 0 is red. The result is a double so that the differences below can be negative.
    auto channel = [](uint32_t c, int i) { return double(int(c >> (16 - 8 * i) & 0xFF)); };
    int count = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            uint32_t e = p.at(x, y);
            if (e == key)
                continue;
            // Looks along four directions: k is the neighbour on one side, where the key should
            // be, and r the one on the opposite side, the colour behind the edge.
            for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                int kx = x + dx, ky = y + dy, rx = x - dx, ry = y - dy;
                // Both neighbours must lie inside the picture, so a pixel on its border is judged
                // just along the border.
                if (kx < 0 || ky < 0 || rx < 0 || ry < 0 || kx >= p.w || rx >= p.w || ky >= p.h || ry >= p.h)
                    continue;
                // A pixel with the key on both sides, such as a line one pixel wide, has no colour
                // behind it to compare with.
                if (p.at(kx, ky) != key || p.at(rx, ry) == key)
                    continue;
                // Both vectors start at the key's colour: u leads to the colour behind, v to the
                // pixel itself, and an exact mix puts v on the line along u.
                double u[3], v[3], uu = 0, uv = 0;
                for (int i = 0; i < 3; ++i) {
                    u[i] = channel(p.at(rx, ry), i) - channel(key, i);
                    v[i] = channel(e, i) - channel(key, i);
                    uu += u[i] * u[i];
                    uv += u[i] * v[i];
                }
                // A colour less than 40 from the key can't be told apart from a mix with it. This
                // also keeps the division below away from zero.
                if (uu < 40 * 40)
                    continue;
                // t is the share of the colour behind, 0 at the key and 1 at that colour; off is
                // the squared distance from the line between them. With PIECE_KEY (224, 0, 128)
                // and (30, 30, 30) behind, the pixel (127, 15, 79) gives t = 0.5 and off = 0, so
                // it counts.
                double t = uv / uu, off = 0;
                for (int i = 0; i < 3; ++i)
                    off += (v[i] - t * u[i]) * (v[i] - t * u[i]);
                // The ends of the range are left out, so colours close to the drawing or to the
                // key itself pass.
                if (t > 0.15 && t < 0.85 && std::sqrt(off) < 10) {
                    ++count;
                    // Counts a pixel once, even if it has the key on several sides.
                    break;
                }
            }
        }
    return count;
}

double luma(uint32_t c)
{
    // The weights add up to 1, so the result runs from 0 for black to 255 for white.
    return 0.299 * (c >> 16 & 0xFF) + 0.587 * (c >> 8 & 0xFF) + 0.114 * (c & 0xFF);
}

TEST(AssetCatalogue, FilesHaveTheCatalogueLayout)
{
    std::set<std::string> expected;
    for (const Picture& pic : CATALOGUE) {
        expected.insert(pic.name);
        Bmp bmp = load(pic);
        EXPECT_EQ(bmp.bits, pic.bits) << pic.name;
    }
    std::set<std::string> present;
    for (const auto& file : std::filesystem::directory_iterator(source_path("assets/pictures")))
        present.insert(file.path().filename().string());
    // Comparing the sets finds missing files as well as extra ones. Order plays no part here; the
    // archive test below checks it.
    EXPECT_EQ(present, expected) << "assets/pictures holds exactly the catalogue's files";
}

TEST(AssetCatalogue, SdlReadsEveryPictureAtItsSizeAndDepth)
{
    for (const Picture& pic : CATALOGUE) {
        std::vector<uint8_t> bytes = read_file(source_path(std::string("assets/pictures/") + pic.name));
        // SDL reads straight from bytes, so the vector has to live until the load is done. The 1
        // makes SDL close the stream, also when loading fails.
        SDL_Surface* s = SDL_LoadBMP_RW(SDL_RWFromConstMem(bytes.data(), int(bytes.size())), 1);
        ASSERT_NE(s, nullptr) << pic.name << ": " << SDL_GetError();
        EXPECT_EQ(s->w, pic.w) << pic.name;
        EXPECT_EQ(s->h, pic.h) << pic.name;
        EXPECT_EQ(s->format->BitsPerPixel, pic.bits) << pic.name;
        SDL_FreeSurface(s);
    }
}

// A keyed picture: the key is one palette entry, the corners are transparent,
// something is drawn, and no edge is anti-aliased against the key.
TEST(AssetCatalogue, KeyedPicturesHaveTheirKeyAndNoFringe)
{
    for (const Picture& pic : CATALOGUE) {
        if (pic.key == Key::NONE)
            continue;
        SCOPED_TRACE(pic.name);
        Bmp bmp = load(pic);
        // parse() has already reported the failure, and reading pixels from an empty Bmp would go
        // out of range.
        if (bmp.bytes.empty())
            continue;
        uint32_t key = key_colour(pic.key);
        // In SDL the key of an 8-bit surface is a palette index, so a second entry of the same
        // colour would not be covered by it.
        EXPECT_EQ(std::count(bmp.palette.begin(), bmp.palette.end(), key), 1) << "the key is one palette entry";
        Pixels p = pixels_of(bmp);
        for (int y : {0, pic.h - 1})
            for (int x : {0, pic.w - 1})
                EXPECT_EQ(p.at(x, y), key) << "corner " << x << "," << y;
        // More than a twentieth of the pixels must differ from the key: for a 24 by 24 picture 576
        // / 20 is 28, so at least 29.
        long shown = std::count_if(p.rgb.begin(), p.rgb.end(), [&](uint32_t c) { return c != key; });
        EXPECT_GT(shown, long(p.rgb.size()) / 20) << "the picture shows something";
        EXPECT_EQ(fringe_pixels(p, key), 0);
    }
}

// The fringe check itself, on a disc anti-aliased against the key.
TEST(AssetCatalogue, FringeCheckSeesAHalo)
{
    Pixels disc{24, 24, {}};
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            double d = std::hypot(x + 0.5 - 12, y + 0.5 - 12);
            // Full cover up to 9 pixels from the centre, none from 10 on and a blend between. At
            // 9.5 the cover is 0.5 and the pixel becomes (127, 15, 79), halfway between the disc
            // and the key.
            double cover = std::clamp(10.0 - d, 0.0, 1.0);
            auto mixc = [&](int fg, int k) { return uint32_t(std::lround(k + (fg - k) * cover)); };
            disc.rgb.push_back(mixc(30, 0xE0) << 16 | mixc(30, 0x00) << 8 | mixc(30, 0x80));
        }
    // Guards against a fringe check that finds nothing whatever it is given; the exact number of
    // rim pixels doesn't matter.
    EXPECT_GT(fringe_pixels(disc, PIECE_KEY), 10);
}

// The pieces drawn in cells carry the cell's square: a border of 0x008000
// and a face of 0x60C000, and no PIECE_KEY pixel, since the turn marker draws
// them with that key and must show them whole.
TEST(AssetCatalogue, CellPiecesCarryTheCellSquareAndNoKey)
{
    for (const Picture& pic : CATALOGUE) {
        if (!pic.on_cell)
            continue;
        SCOPED_TRACE(pic.name);
        Bmp bmp = load(pic);
        if (bmp.bytes.empty())
            continue;
        // The fixed 24 relies on the catalogue, where the on_cell pictures are all 24 by 24.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                EXPECT_NE(bmp.rgb(x, y), PIECE_KEY) << x << "," << y;
                if (x == 0 || y == 0 || x == 23 || y == 23) {
                    EXPECT_EQ(bmp.rgb(x, y), CELL_BORDER) << x << "," << y;
                }
            }
        // Just the four corners of the inner square are tested for the face colour, as the piece
        // may cover the rest.
        for (int y : {1, 22})
            for (int x : {1, 22})
                EXPECT_EQ(bmp.rgb(x, y), CELL_FACE) << x << "," << y;
    }
}

// Black pieces are dark and white ones light, the cursor pieces too; the
// "2" pictures hold a smaller piece than the ones drawn in cells.
TEST(AssetCatalogue, PiecesShowTheirColour)
{
    // Counts the pixels inside the border that aren't the face colour, at most 22 * 22 = 484, as a
    // measure of the piece's size.
    auto covered = [](const Bmp& bmp) {
        int n = 0;
        for (int y = 1; y < 23; ++y)
            for (int x = 1; x < 23; ++x)
                n += bmp.rgb(x, y) != CELL_FACE;
        return n;
    };
    for (const Picture& pic : CATALOGUE) {
        if (pic.piece == Piece::NONE)
            continue;
        SCOPED_TRACE(pic.name);
        Bmp bmp = load(pic);
        if (bmp.bytes.empty())
            continue;
        // An even width has no single middle pixel, so the four around the centre are averaged.
        double middle = luma(bmp.rgb(11, 11)) + luma(bmp.rgb(12, 12)) + luma(bmp.rgb(12, 11)) + luma(bmp.rgb(11, 12));
        // CELL_FACE has a luma of about 141, between the two limits, so a cell with no piece in
        // its middle fails either way.
        if (pic.piece == Piece::BLACK) {
            EXPECT_LT(middle / 4, 90.0);
        } else {
            EXPECT_GT(middle / 4, 170.0);
        }
    }
    // The four names are all in CATALOGUE, so no pointer stays null; renaming one of them there
    // means changing it here too.
    const Picture* by_name[4] = {};
    for (const Picture& pic : CATALOGUE) {
        std::string n = pic.name;
        if (n == "pionnoir.bmp") by_name[0] = &pic;
        if (n == "pionnoir2.bmp") by_name[1] = &pic;
        if (n == "pionblanc.bmp") by_name[2] = &pic;
        if (n == "pionblanc2.bmp") by_name[3] = &pic;
    }
    // Slots 1 and 3 hold the "2" pictures, and each is compared with the full-size piece of its
    // own colour.
    EXPECT_LT(covered(load(*by_name[1])), covered(load(*by_name[0])));
    EXPECT_LT(covered(load(*by_name[3])), covered(load(*by_name[2])));
}

// The program file's icon: one 32x32 picture of 256 colours, with its
// transparency mask.
TEST(AssetIcon, IsOne32By32PictureOf256Colours)
{
    std::vector<uint8_t> ico = read_file(source_path("assets/icon/quindora.ico"));
    // Offsets add up in file order: a 6-byte header and one 16-byte entry put the image at 22,
    // then come 40 bytes of header and 1024 of palette, so the pixels start at 1086 and the mask
    // at 2110.
    const size_t image = 6 + 16, pixels = image + 40 + 1024, mask = pixels + 32 * 32;
    // The mask has one bit per pixel, 4 bytes a row. This is an ASSERT because the reads below use
    // fixed offsets.
    ASSERT_EQ(ico.size(), mask + 32 * 4);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u) << "an icon";
    EXPECT_EQ(le(ico, 4, 2), 1u) << "one picture";
    EXPECT_EQ(ico[6], 32);
    EXPECT_EQ(ico[7], 32);
    EXPECT_EQ(le(ico, 12, 2), 8u) << "bits per pixel";
    EXPECT_EQ(le(ico, 14, 4), ico.size() - image);
    EXPECT_EQ(le(ico, 18, 4), image);
    EXPECT_EQ(le(ico, image, 4), 40u);
    EXPECT_EQ(le(ico, image + 4, 4), 32u);
    // An icon's bitmap header counts both parts in its height, so 32 rows are given as 64.
    EXPECT_EQ(le(ico, image + 8, 4), 64u) << "picture and mask";
    EXPECT_EQ(le(ico, image + 14, 2), 8u);
    // Opaque in the middle, transparent in the rounded corners.
    auto transparent = [&](int x, int y) { return (ico[mask + size_t(31 - y) * 4 + x / 8] >> (7 - x % 8) & 1) != 0; };
    // Mask rows are bottom-up with the leftmost pixel in the top bit, and a set bit means
    // transparent. Pixel (16, 16) is found in row 15, byte 2, bit 7.
    EXPECT_FALSE(transparent(16, 16));
    EXPECT_TRUE(transparent(0, 0));
    EXPECT_TRUE(transparent(31, 31));
}

// The committed archive: the catalogue's layout, and every entry unpacks to
// the committed picture.
TEST(AssetArchive, HoldsThePicturesInCatalogueOrder)
{
    std::vector<uint8_t> rar = read_file(source_path("assets/quindora.rar"));
    ASSERT_GE(rar.size(), 20u);
    EXPECT_EQ(std::string(rar.begin(), rar.begin() + 7), std::string("Rar!\x1a\x07\x00", 7));
    EXPECT_EQ(rar[9], 0x73);
    EXPECT_EQ(le(rar, 10, 2), 0u) << "main HEAD_FLAGS";
    EXPECT_EQ(le(rar, 12, 2), 13u) << "main HEAD_SIZE";
    size_t pos = 20;
    for (const Picture& pic : CATALOGUE) {
        SCOPED_TRACE(pic.name);
        ASSERT_LE(pos + 32, rar.size());
        uint32_t name_size = le(rar, pos + 26, 2);
        ASSERT_LE(pos + 32 + name_size, rar.size());
        EXPECT_EQ(rar[pos + 2], 0x74);
        EXPECT_EQ(le(rar, pos + 3, 2), 0x8080u) << "HEAD_FLAGS";
        EXPECT_EQ(le(rar, pos + 5, 2), 32 + name_size) << "HEAD_SIZE";
        EXPECT_EQ(le(rar, pos + 11, 4), pic.unp_size) << "UNP_SIZE";
        EXPECT_EQ(rar[pos + 24], 20) << "UNP_VER";
        EXPECT_EQ(rar[pos + 25], 0x33) << "METHOD";
        EXPECT_EQ(std::string(rar.begin() + long(pos) + 32, rar.begin() + long(pos + 32 + name_size)), pic.name);
        pos += 32 + name_size + le(rar, pos + 7, 4);
    }
    EXPECT_EQ(pos, rar.size()) << "nothing after the last entry";

    MemArchive archive = open_archive(rar.data(), uint32_t(rar.size()));
    for (const Picture& pic : CATALOGUE) {
        uint8_t* data = nullptr;
        int size = 0;
        ASSERT_EQ(extract_entry(&data, &size, pic.name, &archive), 1)
            << pic.name << ": " << archive_error_text(last_extract_error());
        std::vector<uint8_t> out(data, data + size);
        std::free(data);
        EXPECT_TRUE(out == read_file(source_path(std::string("assets/pictures/") + pic.name))) << pic.name;
    }
}

}  // namespace
