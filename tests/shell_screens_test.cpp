// The title screen, the mode menu, the message box and the result screen, run
// headless and compared pixel for pixel with pictures composed from the archive.
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/draw.h"
#include "app/screens.h"
#include "engine/game_state.h"
#include "tests/support/frames.h"
#include "tests/support/harness.h"
#include "tests/support/system.h"

namespace {

// The ground colour that run_screen paints. It differs from the white and the black of the box, so
// a pixel the box did not touch can be told apart.
constexpr Uint32 GREY = 0x808080;
constexpr Uint32 WHITE = 0xFFFFFF;
constexpr Uint32 BLACK_INK = 0x000000;

harness::Picture title_picture()
{
    return harness::Canvas().image("titlescreen.bmp", 0, 0).picture();
}

// The menu with the given mode highlighted.
harness::Picture menu_picture(int selected)
{
    // The first column is the plain label, the second the highlighted one. The comparison mode ==
    // selected gives 0 or 1 and picks the column.
    static const char* const labels[4][2] = {
        {"txt_humvshum.bmp", "txt_humvshumb.bmp"},
        {"txt_humvscom1.bmp", "txt_humvscom1b.bmp"},
        {"txt_humvscom2.bmp", "txt_humvscom2b.bmp"},
        {"txt_humvscom3.bmp", "txt_humvscom3b.bmp"},
    };
    harness::Canvas menu;
    menu.image("fond5.bmp", 0, 0);
    // The labels stand 30 rows apart, at y 60, 90, 120 and 150.
    for (int mode = 0; mode < 4; ++mode)
        menu.keyed(labels[mode][mode == selected], 64, 60 + 30 * mode, TEXT_KEY);
    return menu.picture();
}

const std::vector<harness::Picture>& menus()
{
    // Composed at the first call and kept, since menu_mode compares each frame with up to four of
    // these pictures.
    static const std::vector<harness::Picture> all = {menu_picture(0), menu_picture(1), menu_picture(2),
                                                      menu_picture(3)};
    return all;
}

// The mode that a frame shows highlighted, or -1 when it shows no menu.
int menu_mode(const harness::Frame& frame)
{
    // Compares whole pictures, so a frame that differs from a menu in a single pixel counts as no
    // menu.
    for (int mode = 0; mode < 4; ++mode)
        if (*frame.picture == menus()[mode])
            return mode;
    return -1;
}

bool shows_menu(const harness::RunResult& run)
{
    for (const harness::Frame& frame : run.frames)
        if (menu_mode(frame) >= 0)
            return true;
    return false;
}

// Everything the program's shutdown releases has been released.
void expect_shut_down(const harness::RunResult& run, Uint32 closed_at)
{
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(run.hung);
    // Holds because the virtual clock moves by delays and waiting alone: any sleep after the quit
    // would push end_time past closed_at.
    EXPECT_EQ(run.end_time, closed_at) << "the program ended as soon as the window closed";
    EXPECT_EQ(run.stderr_text, "");
    // These globals are read after the run is over; null means the shutdown has released and reset
    // them.
    EXPECT_EQ(font, nullptr);
    EXPECT_EQ(board_background, nullptr);
}

TEST(TitleScreen, ShowsItsPictureOnceAndWaits)
{
    harness::RunResult run = harness::run_program(harness::Script().quit(5000));
    // Five seconds pass on the virtual clock with no event but the quit, so a second frame could
    // come from needless redrawing alone.
    ASSERT_EQ(run.frames.size(), 1u) << "no redraw while waiting";
    EXPECT_EQ(run.frames[0].time, 0u);
    EXPECT_TRUE(harness::same_picture(run.frames[0], title_picture()));
    expect_shut_down(run, 5000);
}

TEST(TitleScreen, EnterAndSpaceConfirmOthersDoNot)
{
    const std::pair<SDLKey, bool> keys[] = {
        {SDLK_RETURN, true}, {SDLK_SPACE, true}, {SDLK_KP_ENTER, false}, {SDLK_ESCAPE, false}, {SDLK_a, false},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(SDL_GetKeyName(key.first));
        harness::RunResult run = harness::run_program(harness::Script().tap(100, key.first).quit(400));
        // The menu must appear for the confirming keys and stay away for the others, so both
        // directions are checked.
        EXPECT_EQ(shows_menu(run), key.second);
        EXPECT_EQ(run.exit_code, 0);
    }
}

// Closing the window wherever the program waits ends it through its shutdown.
TEST(Screens, ClosingTheWindowEndsTheProgram)
{
    // Each script leaves the program waiting in another place when the window closes. In the last
    // one the second Enter accepts the highlighted mode and starts a game. All of them quit at
    // 300, which serves as closed_at below.
    const std::pair<const char*, harness::Script> cases[] = {
        {"title", harness::Script().quit(300)},
        {"menu", harness::Script().tap(100, SDLK_RETURN).quit(300)},
        {"menu after moving", harness::Script().tap(100, SDLK_RETURN).key_down(200, SDLK_DOWN).quit(300)},
        {"game", harness::Script().tap(100, SDLK_RETURN).tap(200, SDLK_RETURN).quit(300)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        expect_shut_down(harness::run_program(c.second), 300);
    }
}

TEST(ModeMenu, FirstVisitHighlightsLevelOne)
{
    harness::RunResult run = harness::run_program(harness::Script().tap(100, SDLK_RETURN).quit(1000));
    // Frame 0 is the title and frame 1 the first menu, so both must exist before they are indexed.
    ASSERT_GE(run.frames.size(), 2u);
    EXPECT_TRUE(harness::same_picture(run.frames[1], menus()[1]));
    EXPECT_TRUE(harness::same_picture(run.frames.back(), menus()[1]));
}

TEST(ModeMenu, ArrowsMoveTheSelectionWithinTheFourModes)
{
    struct Case {
        const char* name;
        std::vector<SDLKey> taps;
        int mode;
    };
    // The menu opens on mode 1. One Up gives 0 and further ones stay there; four times Down gives
    // 2, 3, 3, 3, as the selection stops at the ends and does not wrap round.
    const Case cases[] = {
        {"up to human against human", {SDLK_UP}, 0},
        {"up at the top stays", {SDLK_UP, SDLK_UP, SDLK_UP}, 0},
        {"down to level 3", {SDLK_DOWN, SDLK_DOWN}, 3},
        {"down at the bottom stays", {SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN}, 3},
        {"down and back up", {SDLK_DOWN, SDLK_UP}, 1},
        {"left, right and escape do nothing", {SDLK_LEFT, SDLK_RIGHT, SDLK_ESCAPE}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness::Script script;
        script.tap(100, SDLK_RETURN);
        Uint32 time = 200;
        // The time is raised before its use: three keys go down at 300, 400 and 500, and the quit
        // follows at 600.
        for (SDLKey key : c.taps)
            script.tap(time += 100, key);
        script.quit(time + 100);
        harness::RunResult run = harness::run_program(script);
        ASSERT_FALSE(run.frames.empty());
        EXPECT_EQ(menu_mode(run.frames.back()), c.mode);
        // The selection is kept in the global game state, which can still be read after the run.
        EXPECT_EQ(game.game_mode, c.mode);
    }
}

// One step at the key-down, one more 500 ms later, then one every 30 ms.
TEST(ModeMenu, HeldDownRepeatsAfterHalfASecondThenEvery30Ms)
{
    harness::Script script;
    // Up first moves the highlight from mode 1 to mode 0, which leaves three steps down to
    // observe. They come at 1000, 1500 and 1530; the repeats from 1560 until the release at 1700
    // find the selection at the bottom.
    script.tap(100, SDLK_RETURN).tap(200, SDLK_UP).key_down(1000, SDLK_DOWN).key_up(1700, SDLK_DOWN).quit(2000);
    harness::RunResult run = harness::run_program(script);
    std::vector<Uint32> first_shown(4, 0);
    int last = 0;
    for (const harness::Frame& frame : run.frames) {
        // Skips the title and the move from mode 1 to mode 0, which would break the rising order
        // checked below.
        if (frame.time < 300)
            continue;
        const int mode = menu_mode(frame);
        // Also fails on a frame that shows no menu, since menu_mode then gives -1 and last is
        // never below 0.
        ASSERT_GE(mode, last) << "at " << frame.time << " ms";
        if (mode > last)
            first_shown[mode] = frame.time;
        last = mode;
    }
    EXPECT_EQ(last, 3);
    // Entry 0 keeps its initial 0, because mode 0 is where the watch begins and not a step.
    EXPECT_EQ(first_shown, (std::vector<Uint32>{0, 1000, 1500, 1530}));
}

// The whole flow: title, menu, a game left with Escape, the menu again.
TEST(ModeMenu, ShowsThePlayedModeAfterAGame)
{
    harness::Script script;
    // Down selects mode 2, Enter at 300 starts the game and Escape at 2000 leaves it.
    script.tap(100, SDLK_RETURN).tap(200, SDLK_DOWN).tap(300, SDLK_RETURN).tap(2000, SDLK_ESCAPE).quit(3000);
    harness::RunResult run = harness::run_program(script);
    EXPECT_TRUE(harness::same_picture(run.frames[0], title_picture()));
    ASSERT_FALSE(run.frames.empty());
    EXPECT_EQ(menu_mode(run.frames.back()), 2);
    // Mode 2 was also highlighted just before the game; the time proves that this menu was drawn
    // after it.
    EXPECT_GE(run.frames.back().time, 2000u);
    expect_shut_down(run, 3000);
}

// A run of one screen after start-up; returns when the screen returned.
struct ScreenRun {
    harness::RunResult run;
    // Stays 0 when the screen never returned by itself.
    Uint32 returned_at = 0;
};

ScreenRun run_screen(const harness::Script& script, const std::function<void()>& screen_routine,
                     const harness::Options& options = {})
{
    ScreenRun result;
    // The lambda writes into result by reference, which works because the run is over before this
    // function returns.
    result.run = harness::run_after_startup(
        script, [&] {
            // Gives the screen a known ground. It is not flipped, so it adds no frame of its own
            // and the first recorded frame is the screen's.
            fill_rect(0, 0, 320, 240, GREY);
            screen_routine();
            result.returned_at = harness::now();
        },
        options);
    return result;
}

// The message box over a grey screen, from its own coordinates.
harness::Picture box_picture(int box_x, int box_width, const char* text)
{
    harness::Canvas box;
    // The white area covers rows 100 to 134, so the lower line at row 135 lies just below it and
    // the right line just beside it. The lines stop one pixel short of the corner where those two
    // would meet, which therefore stays grey.
    box.fill(0, 0, 320, 240, GREY).fill(box_x, 100, box_width, 35, WHITE);
    box.fill(box_x, 100, box_width, 1, BLACK_INK).fill(box_x, 135, box_width, 1, BLACK_INK);
    box.fill(box_x, 100, 1, 35, BLACK_INK).fill(box_x + box_width, 100, 1, 35, BLACK_INK);
    // A null text stands for a box without any writing.
    if (text)
        box.text(box_x + 10, 110, text, BLACK_INK);
    return box.picture();
}

TEST(MessageBox, TwoHundredPixelText)
{
    const std::string text = harness::text_of_width(200);
    // The numbers below rest on this width: (320 - 200) / 2 = 60 for the text, 10 less for the
    // box, and 200 + 20 = 220 for its width.
    ASSERT_EQ(harness::text_size(text.c_str()).w, 200);
    ScreenRun shown = run_screen(harness::Script().tap(700, SDLK_RETURN).end(2000),
                                 [&] { message_box(text.c_str(), 1); });
    ASSERT_EQ(shown.run.frames.size(), 1u);
    const harness::Frame& frame = shown.run.frames[0];
    // White x 50 to 269 and y 100 to 134; outline rows 100 and 135, columns 50 and 270.
    EXPECT_EQ(frame.at(51, 134), WHITE);
    EXPECT_EQ(frame.at(269, 101), WHITE);
    EXPECT_EQ(frame.at(270, 101), BLACK_INK);
    EXPECT_EQ(frame.at(100, 135), BLACK_INK);
    EXPECT_EQ(frame.at(270, 135), GREY) << "the far corner is not drawn";
    EXPECT_TRUE(harness::same_picture(frame, box_picture(50, 220, text.c_str())));
    // The box closes at the key-down of Enter, well before the script's end at 2000.
    EXPECT_EQ(shown.returned_at, 700u);
}

TEST(MessageBox, GameMessagesAreCentredWithTruncation)
{
    for (const char* text :
         {"Black pawns' owner has to skip !", "White pawns' owner has to skip !", "The game has finished !"}) {
        SCOPED_TRACE(text);
        // An odd width shows the truncation: a text of 201 pixels would start at 119 / 2 = 59 and
        // its box at 49, with a width of 221.
        const int width = harness::text_size(text).w;
        ScreenRun shown = run_screen(harness::Script().tap(100, SDLK_SPACE), [&] { message_box(text, 1); });
        ASSERT_EQ(shown.run.frames.size(), 1u);
        EXPECT_TRUE(harness::same_picture(shown.run.frames[0], box_picture((320 - width) / 2 - 10, width + 20, text)));
    }
}

// Both waiting screens return on Enter, Space or the window's close, and on
// nothing else.
TEST(Screens, WaitingScreensReturnOnConfirmOrClose)
{
    const std::pair<const char*, std::function<void()>> screens[] = {
        {"message box", [] { message_box("The game has finished !", 1); }},
        {"result screen", [] { result_screen(); }},
    };
    // The second member is the time at which the screen must return. Keypad Enter, Down and
    // key-ups without a key-down are ignored, so those scripts return at the quit at 600. The end
    // at 900 lies later than each expected time, so a missed key would give a wrong time and not a
    // chance match.
    const std::pair<harness::Script, Uint32> scripts[] = {
        {harness::Script().tap(300, SDLK_RETURN).end(900), 300},
        {harness::Script().tap(300, SDLK_SPACE).end(900), 300},
        {harness::Script().tap(100, SDLK_KP_ENTER).tap(200, SDLK_DOWN).quit(600).end(900), 600},
        {harness::Script().key_up(100, SDLK_RETURN).key_up(200, SDLK_SPACE).quit(600).end(900), 600},
    };
    for (const auto& screen_routine : screens) {
        for (const auto& script : scripts) {
            SCOPED_TRACE(screen_routine.first);
            SCOPED_TRACE(script.second);
            ScreenRun shown = run_screen(script.first, screen_routine.second);
            EXPECT_EQ(shown.returned_at, script.second);
            EXPECT_EQ(shown.run.flips, 1u) << "drawn once, no redraw while waiting";
        }
    }
}

TEST(MessageBox, WithoutWaitReturnsAtOnce)
{
    ScreenRun shown = run_screen(harness::Script().tap(100, SDLK_RETURN), [] { message_box("Skip", 0); });
    // With 0 as the second argument the box is drawn and flipped but no event is read, so the
    // Enter in the script stays unused.
    EXPECT_EQ(shown.run.polls, 0u);
    EXPECT_EQ(shown.run.flips, 1u);
}

// A text wider than the screen: the box is cut at the screen's edges and
// nothing spills onto the rows above or below it.
TEST(MessageBox, WiderThanTheScreenStaysInside)
{
    // An odd excess over the screen width tests the rounding of a negative number: -281 / 2
    // truncates towards zero to -140, where rounding down would give -141. The box width is 601 +
    // 20 = 621.
    const std::string text = harness::text_of_width(601);
    ScreenRun shown = run_screen(harness::Script().tap(100, SDLK_RETURN), [&] { message_box(text.c_str(), 1); });
    ASSERT_EQ(shown.run.frames.size(), 1u);
    // x = (320 - 601) / 2 = -140: the box spans -150 to 471.
    EXPECT_TRUE(harness::same_picture(shown.run.frames[0], box_picture(-150, 621, text.c_str())));
}

// A text that renders to nothing leaves an empty box, which still waits.
TEST(MessageBox, EmptyBoxWhenNothingRenders)
{
    const std::string folder = make_scratch_dir("quindora-no-font");
    ASSERT_FALSE(folder.empty());
    harness::Options no_font;
    // The font is looked up in the working directory, and this new folder holds none.
    no_font.working_dir = folder;
    // This many letters pass MAX_TEXT_WIDTH as soon as a W is more than 4 pixels wide.
    const std::string too_wide(MAX_TEXT_WIDTH / 4, 'W');
    // The three runs happen while this array is being built, so all of them are finished before
    // the folder is removed below.
    const std::pair<const char*, ScreenRun> cases[] = {
        {"no font", run_screen(harness::Script().tap(400, SDLK_RETURN), [] { message_box("Black pawns' owner has to skip !", 1); },
                               no_font)},
        {"empty text", run_screen(harness::Script().tap(400, SDLK_RETURN), [] { message_box("", 1); })},
        {"text too wide for SDL",
         run_screen(harness::Script().tap(400, SDLK_RETURN), [&] { message_box(too_wide.c_str(), 1); })},
    };
    rmdir(folder.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        ASSERT_EQ(c.second.run.frames.size(), 1u);
        // With a text width of 0 the box starts at 320 / 2 - 10 = 150 and is 20 wide.
        EXPECT_TRUE(harness::same_picture(c.second.run.frames[0], box_picture(150, 20, nullptr)));
        EXPECT_EQ(c.second.returned_at, 400u);
    }
    // Index 0 is the "no font" row, so that row has to stay first.
    EXPECT_NE(cases[0].second.run.stderr_text.find("arial.ttf"), std::string::npos);
}

TEST(ResultScreen, PlacesTheCaptionsOfTheOutcome)
{
    struct Placed {
        const char* entry;
        int x;
        int y;
    };
    struct Case {
        int black;
        int white;
        std::vector<Placed> captions;  // in drawing order
    };
    // Equal counts give the draw caption whatever their sum, as 2 to 2 shows. Otherwise the larger
    // count picks the upper caption, even by the narrow 33 to 31, and txt_wins.bmp follows below
    // it at the same place for both sides.
    const Case cases[] = {
        {32, 32, {{"txt_draws.bmp", 81, 95}}},
        {2, 2, {{"txt_draws.bmp", 81, 95}}},
        {40, 24, {{"txt_bpo.bmp", 19, 80}, {"txt_wins.bmp", 89, 120}}},
        {33, 31, {{"txt_bpo.bmp", 19, 80}, {"txt_wins.bmp", 89, 120}}},
        {10, 54, {{"txt_wpo.bmp", 16, 80}, {"txt_wins.bmp", 89, 120}}},
        {0, 64, {{"txt_wpo.bmp", 16, 80}, {"txt_wins.bmp", 89, 120}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.black) + " black, " + std::to_string(c.white) + " white");
        ScreenRun shown = run_screen(harness::Script().tap(100, SDLK_RETURN), [&] {
            // Set inside the run, after start-up, because each run begins with a fresh game state.
            game.black_count = c.black;
            game.white_count = c.white;
            result_screen();
        });
        harness::Canvas expected;
        expected.image("fond5.bmp", 0, 0);
        for (const Placed& caption : c.captions)
            expected.keyed(caption.entry, caption.x, caption.y, TEXT_KEY);
        ASSERT_EQ(shown.run.frames.size(), 1u);
        EXPECT_TRUE(harness::same_picture(shown.run.frames[0], expected.picture()));
    }
}

}  // namespace
