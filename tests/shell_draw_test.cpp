// The drawing primitives, checked against pictures composed pixel by pixel.
#include <climits>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/draw.h"
#include "app/platform.h"
#include "archive/lookup/image.h"
#include "tests/support/frames.h"
#include "tests/support/harness.h"

namespace {

// Grey is the backdrop wherever black must count as drawn: on the cleared screen a wrongly written
// black pixel would go unseen.
constexpr Uint32 GREY = 0x808080;
constexpr Uint32 WHITE = 0xFFFFFF;

// What the screen shows after paint, drawn after a start-up and flipped once.
harness::Picture painted(const std::function<void()>& paint, const harness::Options& options = {})
{
    // The callback runs inside the harness, so paint sees the program's screen, font and pieces as
    // the start-up left them. Everything is captured by reference, which holds because the run
    // ends before this function returns.
    harness::RunResult run = harness::run_after_startup(
        harness::Script(), [&] {
            // SDL 1.2 gives each new screen cleared; sdl12-compat may leave a
            // pixel of an earlier one: the primitives are judged on black.
            SDL_FillRect(screen, nullptr, 0);
            paint();
            platform.flip(screen);
        },
        options);
    // These checks are non-fatal because a fatal gtest assertion needs a function returning void.
    // Without a frame the caller therefore gets an empty picture and its comparison fails, instead
    // of back() being called on an empty vector. A paint that flips by itself breaks the count of
    // one.
    EXPECT_EQ(run.flips, 1u);
    return run.frames.empty() ? harness::Picture() : *run.frames.back().picture;
}

// The comparison covers the whole 32-bit value, so the key must have the same 0x00RRGGBB form as
// the entry's pixels.
int count_pixels(const harness::EntryImage& image, Uint32 value)
{
    int n = 0;
    for (Uint32 pixel : image.pixels)
        n += pixel == value;
    return n;
}

TEST(DrawFrame, ReachesOnePixelFurtherThanFillRect)
{
    // With x = 10 and w = 5 the right edge stands at x = 15, and with y = 20 and h = 3 the bottom
    // edge lies at y = 23. A filled rectangle with the same arguments would end at column 14 and
    // row 22. Each edge is w or h pixels long from its start, so none of them covers (15, 23).
    harness::Picture shown = painted([] { draw_frame(10, 20, 5, 3, WHITE); });
    harness::Canvas expected;
    expected.fill(10, 20, 5, 1, WHITE).fill(10, 23, 5, 1, WHITE).fill(10, 20, 1, 3, WHITE).fill(15, 20, 1, 3, WHITE);
    EXPECT_TRUE(harness::same_picture(shown, expected.picture()));
    EXPECT_EQ(shown.at(15, 23), 0u) << "the far corner is not drawn";
}

// One call and its expected result: paint draws on the real screen, expect composes the same
// result on a fresh canvas. An expect that does nothing means the screen must stay black.
struct EdgeCase {
    const char* name;
    std::function<void()> paint;
    std::function<void(harness::Canvas&)> expect;
};

// Nothing is ever written outside the screen, however far the shape reaches.
TEST(DrawPrimitives, StayInsideTheScreen)
{
    // The visible parts follow from the edge positions. The frame at (-20, -20) with size 30 has
    // its right and bottom edges at -20 + 30 = 10, and of each the pixels 0 to 9 remain on screen.
    // In the INT_MAX cases x + w does not fit an int, so clipping must not rely on that sum. The
    // 140000 wide rectangle exceeds the 16-bit fields of an SDL 1.2 rectangle and has to be
    // clipped before it is handed over.
    const EdgeCase cases[] = {
        {"put_pixel around the edges",
         [] {
             // Of the sixteen combinations just the four with both coordinates in range may show.
             // An unchecked x = 320 could land at the start of the next row instead of vanishing.
             for (int x : {-1, 0, 319, 320})
                 for (int y : {-1, 0, 239, 240})
                     put_pixel(x, y, WHITE);
         },
         [](harness::Canvas& c) { c.pixel(0, 0, WHITE).pixel(319, 0, WHITE).pixel(0, 239, WHITE).pixel(319, 239, WHITE); }},
        {"draw_frame over the bottom right corner", [] { draw_frame(300, 230, 40, 20, WHITE); },
         [](harness::Canvas& c) { c.fill(300, 230, 20, 1, WHITE).fill(300, 230, 1, 10, WHITE); }},
        {"draw_frame over the top left corner", [] { draw_frame(-20, -20, 30, 30, WHITE); },
         [](harness::Canvas& c) { c.fill(0, 10, 10, 1, WHITE).fill(10, 0, 1, 10, WHITE); }},
        {"draw_frame far wider than the screen", [] { draw_frame(-1000000, 5, 2000000000, 2, WHITE); },
         [](harness::Canvas& c) { c.fill(0, 5, 320, 1, WHITE).fill(0, 7, 320, 1, WHITE); }},
        {"draw_frame at the end of the int range", [] { draw_frame(INT_MAX - 2, INT_MAX - 2, INT_MAX, INT_MAX, WHITE); },
         [](harness::Canvas&) {}},
        {"fill_rect over the top left corner", [] { fill_rect(-10, -10, 20, 20, WHITE); },
         [](harness::Canvas& c) { c.fill(0, 0, 10, 10, WHITE); }},
        {"fill_rect beyond the bottom right corner", [] { fill_rect(310, 230, 1000, 1000, WHITE); },
         [](harness::Canvas& c) { c.fill(310, 230, 10, 10, WHITE); }},
        {"fill_rect larger than SDL's rectangles", [] { fill_rect(-70000, -70000, 140000, 140000, WHITE); },
         [](harness::Canvas& c) { c.fill(0, 0, 320, 240, WHITE); }},
        {"fill_rect with a negative width", [] { fill_rect(100, 100, -5, 10, WHITE); }, [](harness::Canvas&) {}},
        {"fill_rect at the end of the int range", [] { fill_rect(INT_MAX - 5, 0, 100, 10, WHITE); },
         [](harness::Canvas&) {}},
    };
    // Every case gets its own run through painted, so nothing drawn by one can hide a fault in the
    // next.
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        harness::Canvas expected;
        c.expect(expected);
        EXPECT_TRUE(harness::same_picture(painted(c.paint), expected.picture()));
    }
}

TEST(PutPixel, WritesTheRawValue)
{
    Uint32 stored = 0;
    harness::run_after_startup(harness::Script(), [&] {
        put_pixel(3, 4, 0x123456);
        // The pitch counts bytes and may exceed the width times the pixel size, so the row is
        // found in bytes first and only then indexed as 32-bit pixels.
        const Uint8* row = static_cast<const Uint8*>(screen->pixels) + 4 * screen->pitch;
        stored = reinterpret_cast<const Uint32*>(row)[3];
    });
    EXPECT_EQ(stored, 0x123456u);
}

// Whether two 0x00RRGGBB colours fall on the same pixel of a 5-6-5 screen.
bool same_in_16_bits(Uint32 a, Uint32 b)
{
    // Red and blue keep their top five bits, green its top six. So 0xFF00FF and 0xFF03FF count as
    // the same, while 0xFF04FF differs, its green being 4 >> 2 = 1.
    return ((a >> 19) & 0x1F) == ((b >> 19) & 0x1F) && ((a >> 10) & 0x3F) == ((b >> 10) & 0x3F) &&
           ((a >> 3) & 0x1F) == ((b >> 3) & 0x1F);
}

// On a 16-bit screen every colour, the key included, goes through SDL_MapRGB.
TEST(DrawPrimitives, MapColoursOnAnotherScreenFormat)
{
    // Red and blue are full and green is zero; the last loop compares recorded pixels with this
    // exact value, so it must come back unchanged from the 16-bit screen.
    constexpr Uint32 BACKGROUND = 0xFF00FF;
    const harness::EntryImage label = harness::entry_image("txt_humvshum.bmp");
    ASSERT_GT(count_pixels(label, TEXT_KEY), 0);
    // The last loop tells key pixels from the others by the background showing through. A label
    // colour that rounds to the background would look like a hole, so the picture is checked for
    // that first.
    for (Uint32 pixel : label.pixels)
        ASSERT_FALSE(pixel != TEXT_KEY && same_in_16_bits(pixel, BACKGROUND)) << "the label shows the background";

    harness::Options sixteen_bits;
    sixteen_bits.video_bpp = 16;
    // The two arrays start out different so that a callback that stops early cannot pass: the
    // assertion inside it leaves the lambda, not the test.
    Uint32 stored[3] = {}, mapped[3] = {1, 1, 1};
    harness::RunResult run = harness::run_after_startup(
        harness::Script(), [&] {
            ASSERT_EQ(screen->format->BytesPerPixel, 2);
            fill_rect(0, 0, 320, 240, BACKGROUND);
            put_pixel(300, 5, 0x00FF00);
            draw_frame(300, 10, 4, 4, 0xE0A040);
            SDL_Surface* image = load_image("txt_humvshum.bmp");
            blit_keyed(screen, 10, 20, image, TEXT_KEY);
            SDL_FreeSurface(image);
            const auto at = [](int x, int y) {
                const Uint8* row = static_cast<const Uint8*>(screen->pixels) + y * screen->pitch;
                return Uint32(reinterpret_cast<const Uint16*>(row)[x]);
            };
            stored[0] = at(319, 239);
            stored[1] = at(300, 5);
            stored[2] = at(300, 10);
            // The components are the drawn colours written out by hand: 0xE0A040 is 224, 160, 64.
            // SDL itself then gives the value that the 16-bit format should hold.
            mapped[0] = SDL_MapRGB(screen->format, 255, 0, 255);
            mapped[1] = SDL_MapRGB(screen->format, 0, 255, 0);
            mapped[2] = SDL_MapRGB(screen->format, 224, 160, 64);
            platform.flip(screen);
        },
        sixteen_bits);
    EXPECT_EQ(stored[0], mapped[0]) << "fill_rect";
    EXPECT_EQ(stored[1], mapped[1]) << "put_pixel";
    EXPECT_EQ(stored[2], mapped[2]) << "draw_frame";
    ASSERT_EQ(run.frames.size(), 1u);
    // The label's key pixels leave the background; all the others cover it.
    for (int y = 0; y < label.h; ++y)
        for (int x = 0; x < label.w; ++x)
            ASSERT_EQ(label.at(x, y) == TEXT_KEY, run.frames[0].at(10 + x, 20 + y) == BACKGROUND)
                << "label pixel (" << x << ", " << y << ")";
}

// One picture blitted with its top left corner at (x, y), which may lie off the screen.
struct BlitCase {
    const char* entry;
    Uint32 key;
    int x;
    int y;
    bool has_key_pixels;  // whether the picture holds the key colour at all
};

TEST(BlitKeyed, LeavesOutTheKeyPixelsOnly)
{
    // At (310, 200) at most ten columns and forty rows of the picture fit the 320 by 240 screen;
    // at (-10, -5) its first ten columns and five rows are cut off.
    const BlitCase cases[] = {
        {"pionnoir3.bmp", PIECE_KEY, 50, 60, true},    // a cursor piece
        {"pionnoir.bmp", PIECE_KEY, 288, 208, false},  // the turn marker: copied whole
        {"txt_humvscom2b.bmp", TEXT_KEY, 64, 120, true},
        {"quindora2.bmp", TEXT_KEY, 310, 200, true},    // clipped right and below
        {"pionblanc3.bmp", PIECE_KEY, -10, -5, true},  // clipped left and above
    };
    for (const BlitCase& c : cases) {
        SCOPED_TRACE(c.entry);
        const harness::EntryImage image = harness::entry_image(c.entry);
        // This guards the table itself: a picture without key pixels could not show that the key
        // is left out.
        ASSERT_EQ(count_pixels(image, c.key) > 0, c.has_key_pixels);
        harness::Picture shown = painted([&] {
            fill_rect(0, 0, 320, 240, GREY);
            SDL_Surface* surface = load_image(c.entry);
            // The result 1 says that the blit took place. The surface from load_image belongs to
            // the caller and is freed once it has been copied.
            EXPECT_EQ(blit_keyed(screen, c.x, c.y, surface, c.key), 1);
            SDL_FreeSurface(surface);
        });
        harness::Canvas expected;
        expected.fill(0, 0, 320, 240, GREY).keyed(c.entry, c.x, c.y, c.key);
        EXPECT_TRUE(harness::same_picture(shown, expected.picture()));
    }
}

TEST(BlitImage, CopiesEveryPixelClipped)
{
    harness::Picture shown = painted([] {
        SDL_Surface* background = load_image("fond5.bmp");  // 24 bits
        SDL_Surface* cursor = load_image("pionblanc3.bmp");  // 8 bits, key colour included
        blit_image(screen, 0, 0, background);
        // The cursor goes over the background and its key pixels must cover it too, unlike in a
        // keyed blit. At (305, -7) fifteen columns at most stay visible and the top seven rows are
        // lost.
        blit_image(screen, 305, -7, cursor);
        SDL_FreeSurface(background);
        SDL_FreeSurface(cursor);
    });
    harness::Canvas expected;
    expected.image("fond5.bmp", 0, 0).image("pionblanc3.bmp", 305, -7);
    EXPECT_TRUE(harness::same_picture(shown, expected.picture()));
}

TEST(DrawText, RendersInTheGivenColour)
{
    // White and black would look right even with red and blue swapped; 0x2040C0 would turn into
    // 0xC04020. Black also proves that a colour of zero is still drawn.
    for (Uint32 colour : {0xFFFFFFu, 0x000000u, 0x2040C0u}) {
        SCOPED_TRACE(colour);
        harness::Picture shown = painted([&] {
            fill_rect(0, 0, 320, 240, GREY);
            draw_text(screen, 30, 40, "Quindora 0.9", int(colour));
        });
        harness::Canvas expected;
        expected.fill(0, 0, 320, 240, GREY).text(30, 40, "Quindora 0.9", colour);
        EXPECT_TRUE(harness::same_picture(shown, expected.picture()));
        // One exact match is enough, and the grey backdrop cannot supply it because none of the
        // three colours is grey.
        bool solid = false;
        for (Uint32 pixel : shown.pixels)
            solid = solid || pixel == colour;
        EXPECT_TRUE(solid) << "the glyphs' solid pixels have the colour itself";
    }
}

// Whatever cannot be drawn draws nothing, and the blits say so.
TEST(DrawPrimitives, DrawNothingWhenThereIsNothingToDraw)
{
    // MAX_TEXT_WIDTH / 4 letters pass the limit as soon as a W is more than four pixels wide. The
    // string is declared before the cases because one of them captures it by reference.
    const std::string too_wide(MAX_TEXT_WIDTH / 4, 'W');
    // The coordinates 40000 and -40000 lie outside the signed 16-bit range; cut to 16 bits they
    // would wrap to -25536 and 25536. That case judges the picture alone, not the returned value.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"blit_keyed of no image", [] { EXPECT_EQ(blit_keyed(screen, 0, 0, nullptr, TEXT_KEY), 0); }},
        {"blit_image of no image", [] { EXPECT_EQ(blit_image(screen, 0, 0, nullptr), 0); }},
        {"blit onto no surface", [] { EXPECT_EQ(blit_image(nullptr, 0, 0, black_piece), 0); }},
        {"blit beyond SDL's coordinates", [] { blit_image(screen, 40000, -40000, black_piece); }},
        {"an empty text", [] { draw_text(screen, 0, 0, "", 0xFFFFFF); }},
        {"no text", [] { draw_text(screen, 0, 0, nullptr, 0xFFFFFF); }},
        {"a text too wide for SDL", [&] { draw_text(screen, 0, 0, too_wide.c_str(), 0xFFFFFF); }},
        {"no font",
         [] {
             // The font is a global of the program, so it is put back at once and the rest of the
             // run has it again.
             TTF_Font* kept = font;
             font = nullptr;
             draw_text(screen, 0, 0, "Quindora", 0xFFFFFF);
             font = kept;
         }},
    };
    // One untouched backdrop serves as the expected picture for every case.
    harness::Canvas grey;
    grey.fill(0, 0, 320, 240, GREY);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_TRUE(harness::same_picture(painted([&] {
            fill_rect(0, 0, 320, 240, GREY);
            c.second();
        }),
                                          grey.picture()));
    }
}

// Without a video mode there is no display format: the keyed blit draws nothing.
TEST(BlitKeyed, DrawsNothingWithoutADisplayFormat)
{
    // The surfaces are made directly, without a harness start-up, so that no video mode is set for
    // this test.
    SDL_Surface* dest = SDL_CreateRGBSurface(SDL_SWSURFACE, 8, 8, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    SDL_Surface* image = SDL_CreateRGBSurface(SDL_SWSURFACE, 4, 4, 32, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    ASSERT_TRUE(dest && image);
    // The destination starts zeroed, so a white pixel copied to its first position would show in
    // the check below.
    SDL_FillRect(image, nullptr, 0xFFFFFF);
    EXPECT_EQ(blit_keyed(dest, 0, 0, image, TEXT_KEY), 0);
    EXPECT_EQ(static_cast<const Uint32*>(dest->pixels)[0], 0u);
    SDL_FreeSurface(image);
    SDL_FreeSurface(dest);
}

}  // namespace
