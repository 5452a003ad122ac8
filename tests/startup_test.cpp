#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/platform.h"
#include "tests/support/harness.h"
#include "tests/support/system.h"

namespace {

// Reports a quit at each call, so the program closes at its first poll.
int poll_quit(SDL_Event* event)
{
    event->type = SDL_QUIT;
    return 1;
}

// Fails as SDL does, with a null surface and an error text; the text must turn up in the program's
// message.
SDL_Surface* no_video_mode(int, int, int, Uint32)
{
    SDL_SetError("no mode for you");
    return nullptr;
}

class Startup : public ::testing::Test {
protected:
    void SetUp() override { platform = sdl_platform(); }
    void TearDown() override
    {
        platform = sdl_platform();
        // Shuts SDL down even after a test that called app_init alone, so the next test
        // initialises it anew.
        SDL_Quit();
    }
};

// Runs the whole program with a window that is closed at once; returns its stderr.
std::string run_and_close(int* exit_code)
{
    // Replaces this one entry, so a failing set_video_mode installed by the caller stays in force.
    platform.poll_event = poll_quit;
    testing::internal::CaptureStderr();
    *exit_code = quindora_main();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST_F(Startup, OpensTheWindowAndLoadsTheLongLivedImages)
{
    ASSERT_EQ(app_init(), INIT_OK);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->w, 320);
    EXPECT_EQ(screen->h, 240);
    EXPECT_EQ(screen->format->BitsPerPixel, 32);
    char* caption = nullptr;
    SDL_WM_GetCaption(&caption, nullptr);
    ASSERT_NE(caption, nullptr);
    EXPECT_STREQ(caption, "Quindora for Windows - v0.9");
    EXPECT_NE(font, nullptr);
    for (SDL_Surface* image : {board_background, black_piece, white_piece, black_piece_2, white_piece_2,
                               black_cursor, white_cursor, side_image, side_image_b})
        EXPECT_NE(image, nullptr);
    EXPECT_EQ(board_background->w, 320);
    EXPECT_EQ(side_image->h, 81);
}

TEST_F(Startup, ClosingTheWindowEndsWithExitCodeZero)
{
    // Starts at -1 so that a 0 can only come from the program.
    int code = -1;
    EXPECT_EQ(run_and_close(&code), "");
    EXPECT_EQ(code, 0);
}

// A start that fails is no success: the program exits with 1.
TEST_F(Startup, NoVideoModeWritesTheMessageAndExitsWithOne)
{
    platform.set_video_mode = no_video_mode;
    testing::internal::CaptureStderr();
    EXPECT_EQ(app_init(), INIT_NO_VIDEO_MODE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Erreur d'init du mode video: no mode for you\n");
    int code = -1;
    EXPECT_NE(run_and_close(&code).find("Erreur d'init du mode video: "), std::string::npos);
    EXPECT_EQ(code, 1);
}

// A video driver that cannot start is no display to show the game on.
TEST_F(Startup, NoVideoDriverWritesTheVideoMessageAndExitsWithOne)
{
    set_env("SDL_VIDEODRIVER", "no-such-driver", true);
    int code = -1;
    const std::string err = run_and_close(&code);
    set_env("SDL_VIDEODRIVER", "dummy", true);
    EXPECT_EQ(err.rfind("Erreur d'init du mode video: ", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
    EXPECT_EQ(code, 1);
}

TEST_F(Startup, MissingFontIsReportedAndTheGameStillRuns)
{
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string scratch = make_scratch_dir("quindora-nofont");
    ASSERT_FALSE(scratch.empty());
    // The new folder is empty, so the font cannot be found from here.
    ASSERT_EQ(chdir(scratch.c_str()), 0);
    int code = -1;
    const std::string err = run_and_close(&code);
    // Goes back first, so that the folder is no longer the working directory when it is removed.
    EXPECT_EQ(chdir(here), 0);
    rmdir(scratch.c_str());
    EXPECT_NE(err.find("\"arial.ttf\""), std::string::npos) << err;
    // The first line break must also be the last character, so exactly one message was written.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line";
    EXPECT_EQ(code, 0);
}

namespace {

// The whole program, started in folder, through a move against the computer
// and its answer: the counts are in every frame of the game.
harness::RunResult play_from(const std::string& folder)
{
    harness::Script script;
    script.tap(100, SDLK_RETURN).tap(200, SDLK_RETURN).tap(300, SDLK_RIGHT).tap(500, SDLK_SPACE).end(3000);
    harness::Options options;
    options.working_dir = folder;
    return harness::run_program(script, options);
}

#ifdef _WIN32
// Windows keeps Arial in its Fonts folder, where a fresh Wine prefix has
// none: the game's own font goes there as the system's for one test, and is
// removed after it unless it was there before.
struct SystemFontForTheTest {
    std::string file;
    bool placed = false;
    bool ready = false;
    SystemFontForTheTest()
    {
        const char* windows = std::getenv("WINDIR");
        if (!windows)
            return;
        file = std::string(windows) + "\\Fonts\\arial.ttf";
        if (std::ifstream(file, std::ios::binary)) {
            ready = true;
            return;
        }
        std::ifstream in("arial.ttf", std::ios::binary);
        std::ofstream out(file, std::ios::binary);
        placed = true;
        ready = in && out && (out << in.rdbuf()) && out.flush();
    }
    ~SystemFontForTheTest()
    {
        if (placed)
            std::remove(file.c_str());
    }
};
#endif

}  // namespace

// Started from a folder without "arial.ttf", the game finds the system's
// Liberation Sans (on Windows, arial.ttf in its Fonts folder) and draws every
// text as with the font in its own folder.
TEST(StartupFont, FromAnotherFolderTheSystemsFontDrawsTheSameFrames)
{
#ifdef _WIN32
    const SystemFontForTheTest system_font;
    ASSERT_TRUE(system_font.ready) << "cannot place the font in " << system_font.file;
#endif
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const harness::RunResult beside = play_from(here);
    const std::string elsewhere = make_scratch_dir("quindora-elsewhere");
    ASSERT_FALSE(elsewhere.empty());
    const char* no_fonts = std::getenv("FONTCONFIG_FILE");
    const std::string saved = no_fonts ? no_fonts : "";
    unset_env("FONTCONFIG_FILE");
    const harness::RunResult system = play_from(elsewhere);
    if (!saved.empty())
        set_env("FONTCONFIG_FILE", saved.c_str(), true);
    rmdir(elsewhere.c_str());
    EXPECT_EQ(system.stderr_text, "");
    ASSERT_EQ(system.frames.size(), beside.frames.size());
    ASSERT_GT(beside.frames.size(), 5u);
    for (size_t i = 0; i < beside.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(system.frames[i].time, beside.frames[i].time);
        EXPECT_TRUE(harness::same_picture(system.frames[i], *beside.frames[i].picture));
    }
}
