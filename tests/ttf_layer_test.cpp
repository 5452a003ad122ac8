// The Windows build's text layer against the real SDL_ttf: for the same font,
// size, style and text, the same surface size exactly and the same pixels
// within a small tolerance; and its failures are clean ones.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include "windows/text_layer.h"

namespace {

constexpr const char* FONT_FILE = "arial.ttf";  // the game's font, in the game's folder
constexpr int ALPHA_TOLERANCE = 8;

using SurfacePtr = std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)>;

SurfacePtr own(SDL_Surface* surface)
{
    return SurfacePtr(surface, SDL_FreeSurface);
}

Uint32 pixel_at(const SDL_Surface* s, int x, int y)
{
    return static_cast<const Uint32*>(s->pixels)[y * (s->pitch / 4) + x];
}

// Empty when both renderings agree; otherwise what differs first.
std::string compare(const SDL_Surface* expected, const SDL_Surface* actual)
{
    if (!expected || !actual)
        return std::string("null surface: SDL_ttf ") + (expected ? "made one" : "made none") + ", ours " +
               (actual ? "made one" : "made none");
    if (expected->w != actual->w || expected->h != actual->h)
        return "size " + std::to_string(actual->w) + "x" + std::to_string(actual->h) + ", SDL_ttf's " +
               std::to_string(expected->w) + "x" + std::to_string(expected->h);
    const SDL_PixelFormat* a = actual->format;
    const SDL_PixelFormat* e = expected->format;
    if (a->BitsPerPixel != 32 || a->Rmask != e->Rmask || a->Gmask != e->Gmask || a->Bmask != e->Bmask ||
        a->Amask != e->Amask || (actual->flags & SDL_SRCALPHA) != (expected->flags & SDL_SRCALPHA))
        return "another pixel format";
    for (int y = 0; y < actual->h; ++y) {
        for (int x = 0; x < actual->w; ++x) {
            const Uint32 p = pixel_at(actual, x, y);
            const Uint32 q = pixel_at(expected, x, y);
            const int alpha_difference = std::abs(static_cast<int>(p >> 24) - static_cast<int>(q >> 24));
            if ((p & 0xFFFFFF) != (q & 0xFFFFFF) || alpha_difference > ALPHA_TOLERANCE)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(p) +
                       ", SDL_ttf's " + std::to_string(q);
        }
    }
    return "";
}

class TextLayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(TTF_Init(), 0) << TTF_GetError();
        ASSERT_EQ(text_layer::init(), 0) << SDL_GetError();
    }

    void TearDown() override
    {
        text_layer::quit();
        TTF_Quit();
    }

    // Renders every text with both at one size, switching the style back and
    // forth on the same fonts; the layer's glyphs for one style must not leak
    // into the other. Both the size query and the rendering must agree.
    void expect_same_renderings(int point_size, const std::vector<std::string>& texts, SDL_Color colour,
                                const char* font_file = FONT_FILE)
    {
        TTF_Font* theirs = TTF_OpenFont(font_file, point_size);
        text_layer::Font* ours = text_layer::open_font(font_file, point_size);
        ASSERT_NE(theirs, nullptr) << TTF_GetError();
        ASSERT_NE(ours, nullptr) << SDL_GetError();
        for (int style : {TTF_STYLE_BOLD, TTF_STYLE_NORMAL, TTF_STYLE_BOLD}) {
            TTF_SetFontStyle(theirs, style);
            text_layer::set_font_style(ours, style);
            for (const std::string& text : texts) {
                SCOPED_TRACE("\"" + text + "\" at " + std::to_string(point_size) + " points, style " +
                             std::to_string(style));
                int their_w = -1, their_h = -1, our_w = -2, our_h = -2;
                EXPECT_EQ(TTF_SizeText(theirs, text.c_str(), &their_w, &their_h), 0);
                EXPECT_EQ(text_layer::size_text(ours, text.c_str(), &our_w, &our_h), 0);
                EXPECT_EQ(our_w, their_w);
                EXPECT_EQ(our_h, their_h);
                SurfacePtr expected = own(TTF_RenderText_Blended(theirs, text.c_str(), colour));
                SurfacePtr actual = own(text_layer::render_blended(ours, text.c_str(), colour));
                EXPECT_EQ(compare(expected.get(), actual.get()), "");
            }
        }
        text_layer::close_font(ours);
        TTF_CloseFont(theirs);
    }
};

// What the game writes: its three messages in black and the piece counts in
// white and black, at 14 points bold.
TEST_F(TextLayerTest, GameTextsLookAsWithSdlTtf)
{
    std::vector<std::string> texts = {"Black pawns' owner has to skip !", "White pawns' owner has to skip !",
                                      "The game has finished !"};
    for (int count = 0; count <= 64; ++count)
        texts.push_back(std::to_string(count));
    for (SDL_Color colour : {SDL_Color{0, 0, 0, 0}, SDL_Color{255, 255, 255, 0}})
        expect_same_renderings(14, texts, colour);
}

// Cases where the layout is easy to get wrong: kerned pairs pulled together,
// ink left of the pen on the first glyph, overlapping glyphs, glyphs that reach
// below the font's descent (the line grows), Latin-1 letters, a line of spaces,
// a character the font lacks; at sizes where bold smears by 0 to 2 pixels.
TEST_F(TextLayerTest, TrickyLayoutsMatchSdlTtf)
{
    const std::vector<std::string> texts = {
        "AV", "Te", "LT", "Yo", "j", "jjj", "_A_", "ff", "fj", "y,",
        "\xC7" "a \xE7" "a", "\xC9t\xE9 \xC5\xD6\xDF", "   ", "\x7F", "'\"!?#%&/()[]{}@", "Quindora 0123456789",
    };
    for (int point_size : {8, 14, 20, 28})
        expect_same_renderings(point_size, texts, SDL_Color{0x12, 0x34, 0x56, 0});
}

// A face that is bold already is not smeared again by the bold style.
TEST_F(TextLayerTest, BoldFaceIsNotMadeBolder)
{
#ifdef QUINDORA_BOLD_TEST_FONT
    expect_same_renderings(14, {"The game has finished !", "64"}, SDL_Color{0, 0, 0, 0}, QUINDORA_BOLD_TEST_FONT);
#else
    GTEST_SKIP() << "no bold face of Liberation Sans on this machine";
#endif
}

TEST_F(TextLayerTest, BadFontsAndArgumentsFailWithAMessage)
{
    struct Case {
        const char* file;
        int point_size;
        const char* message_part;
    };
    const Case cases[] = {
        {"no-such-font.ttf", 14, "no-such-font.ttf"},
        {"arial.ttf.LICENSE.txt", 14, "arial.ttf.LICENSE.txt"},  // a file, but not a font
        {FONT_FILE, 0, "point size"},
        {FONT_FILE, -3, "point size"},
        {FONT_FILE, text_layer::MAX_POINT_SIZE + 1, "point size"},
        {nullptr, 14, "NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(null)");
        SDL_ClearError();
        EXPECT_EQ(text_layer::open_font(c.file, c.point_size), nullptr);
        EXPECT_NE(std::string(SDL_GetError()).find(c.message_part), std::string::npos) << SDL_GetError();
    }

    text_layer::Font* font = text_layer::open_font(FONT_FILE, 14);
    ASSERT_NE(font, nullptr);
    const SDL_Color black = {0, 0, 0, 0};
    EXPECT_EQ(text_layer::render_blended(font, "", black), nullptr);  // as SDL_ttf: nothing to draw
    EXPECT_STREQ(SDL_GetError(), "Text has zero width");
    EXPECT_EQ(text_layer::render_blended(font, nullptr, black), nullptr);
    EXPECT_EQ(text_layer::render_blended(nullptr, "text", black), nullptr);
    int w = -1, h = -1;
    EXPECT_EQ(text_layer::size_text(nullptr, "text", &w, &h), -1);
    text_layer::close_font(font);
    text_layer::close_font(nullptr);
}

// SDL 1.2 keeps a surface's pitch in 16 bits: a wider line would make a
// surface whose rows wrap over each other. The layer refuses it instead.
TEST_F(TextLayerTest, TextWiderThanASurfaceIsRefused)
{
    text_layer::Font* font = text_layer::open_font(FONT_FILE, 14);
    ASSERT_NE(font, nullptr);
    text_layer::set_font_style(font, text_layer::STYLE_BOLD);
    int w = 0;
    const std::string widest_allowed(text_layer::MAX_TEXT_WIDTH / 16, 'W');
    ASSERT_EQ(text_layer::size_text(font, widest_allowed.c_str(), &w, nullptr), 0);
    ASSERT_LE(w, text_layer::MAX_TEXT_WIDTH);
    SurfacePtr fits = own(text_layer::render_blended(font, widest_allowed.c_str(), SDL_Color{0, 0, 0, 0}));
    ASSERT_NE(fits, nullptr) << SDL_GetError();
    EXPECT_EQ(fits->w, w);

    const std::string too_wide(100000, 'W');
    EXPECT_EQ(text_layer::size_text(font, too_wide.c_str(), &w, nullptr), -1);
    EXPECT_EQ(text_layer::render_blended(font, too_wide.c_str(), SDL_Color{0, 0, 0, 0}), nullptr);
    EXPECT_NE(std::string(SDL_GetError()).find("too wide"), std::string::npos) << SDL_GetError();
    text_layer::close_font(font);
}

// Start-up and shutdown nest; shutting down with a font still open leaves a
// font that fails cleanly and can still be closed.
TEST_F(TextLayerTest, ShutdownNestsAndOutlivesOpenFonts)
{
    ASSERT_EQ(text_layer::init(), 0);
    EXPECT_EQ(text_layer::was_init(), 2);
    text_layer::Font* font = text_layer::open_font(FONT_FILE, 14);
    ASSERT_NE(font, nullptr);

    text_layer::quit();  // still up: one init is left
    SurfacePtr still = own(text_layer::render_blended(font, "2", SDL_Color{0, 0, 0, 0}));
    EXPECT_NE(still, nullptr) << SDL_GetError();

    text_layer::quit();
    EXPECT_EQ(text_layer::was_init(), 0);
    EXPECT_EQ(text_layer::render_blended(font, "2", SDL_Color{0, 0, 0, 0}), nullptr);
    EXPECT_EQ(text_layer::open_font(FONT_FILE, 14), nullptr);
    EXPECT_STREQ(SDL_GetError(), "Library not initialized");
    text_layer::close_font(font);
    text_layer::quit();  // one too many: harmless

    ASSERT_EQ(text_layer::init(), 0);  // for the fixture's TearDown
}

}  // namespace
