// Expected screens, composed from the program's own pictures so that tests can
// compare recorded frames pixel for pixel. Pictures come from the embedded
// archive through load_image; opaque and keyed copies are made pixel by pixel
// here, independently of the program's drawing code. Texts are rendered with
// SDL_ttf from "arial.ttf" in the current folder (14 points, bold, as the
// program does) and blended by SDL's blit.
//
//   harness::Canvas expected;
//   expected.image("fond5.bmp", 0, 0).keyed("txt_draws.bmp", 81, 95, TEXT_KEY);
//   EXPECT_TRUE(harness::same_picture(run.frames.back(), expected.picture()));
//
// Use these between runs or inside one: they never touch the program's screen.
#pragma once
#include <SDL.h>

#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace harness {

// An archive entry as 0x00RRGGBB pixels, row by row; 0 x 0 when it is missing.
struct EntryImage {
    int w = 0;
    int h = 0;
    std::vector<Uint32> pixels;

    Uint32 at(int x, int y) const { return pixels[y * w + x]; }
};
EntryImage entry_image(const char* entry);

// The size of a text as the program renders it; 0 x 0 when it renders to nothing.
struct TextSize {
    int w = 0;
    int h = 0;
};
TextSize text_size(const char* text);
// A text that renders exactly width pixels wide: a run of one small letter
// and a run of one printable character; empty (and a test failure) when there
// is none.
std::string text_of_width(int width);

class Canvas {
public:
    Canvas() = default;  // all black
    explicit Canvas(const Picture& start) : picture_(start) {}

    // The whole entry with its top-left corner at (x, y), clipped to the screen.
    Canvas& image(const char* entry, int x, int y);
    // The same, leaving out the pixels whose colour is key.
    Canvas& keyed(const char* entry, int x, int y, Uint32 key);
    Canvas& fill(int x, int y, int w, int h, Uint32 value);
    Canvas& pixel(int x, int y, Uint32 value);
    // The text in colour 0xRRGGBB with its top-left corner at (x, y).
    Canvas& text(int x, int y, const char* text, Uint32 colour);

    const Picture& picture() const { return picture_; }

private:
    Canvas& copy(const char* entry, int x, int y, bool keyed, Uint32 key);
    Picture picture_;
};

}  // namespace harness
