// The headless harness itself: the event timeline with SDL's key repeat, the
// virtual clock, the end of a run, hang detection and the frame recorder.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/draw.h"
#include "app/input.h"
#include "app/platform.h"
#include "tests/support/frames.h"
#include "tests/support/harness.h"

namespace {

// The text puts the kind of event before SDL's key name, so "down down" is a press of the down
// arrow.
std::string describe(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_KEYDOWN: return "down " + std::string(SDL_GetKeyName(event.key.keysym.sym));
    case SDL_KEYUP: return "up " + std::string(SDL_GetKeyName(event.key.keysym.sym));
    case SDL_QUIT: return "quit";
    default: return "event " + std::to_string(event.type);
    }
}

// Every event the platform delivers, with the clock at its delivery, to a
// caller that sleeps pause_ms before each poll.
std::vector<std::string> delivered(const harness::Script& script, Uint32 pause_ms = 0)
{
    std::vector<std::string> seen;
    // The loop ends at SDL_QUIT alone and counts on the harness to send one after the last
    // scripted event when the script has none. With no pause, an empty poll moves the virtual
    // clock to the next event, so the loop does not spin in real time.
    harness::run_after_startup(script, [&] {
        for (;;) {
            // Sleeping before the poll makes the recorded time that of the poll, which can be
            // later than the event's own time.
            if (pause_ms)
                platform.delay(pause_ms);
            SDL_Event event;
            if (platform.poll_event(&event)) {
                seen.push_back(std::to_string(platform.get_ticks()) + " " + describe(event));
                if (event.type == SDL_QUIT)
                    return;
            }
        }
    });
    return seen;
}

using Events = std::vector<std::string>;

TEST(HarnessTimeline, RepeatsTheLastKeyHeldLikeSdl)
{
    // Expected entries read as the delivery time, then the event as describe words it.
    struct Case {
        const char* name;
        harness::Script script;
        Events expected;
    };
    // A held key repeats 500 ms after its press and then every 30 ms. Pressed at 100 and released
    // at 700, it repeats at 600, 630, 660 and 690; released at 599 it does not repeat. A scripted
    // event due at the same time as a repeat wins, as with the key-up at 530 and the end at 560.
    // When a newer key takes over, the older one does not resume after the newer is released:
    // nothing comes between 850 and 1000.
    const Case cases[] = {
        {"released before the first repeat", harness::Script().tap(100, SDLK_DOWN, 499),
         {"100 down down", "599 up down", "599 quit"}},
        {"held 600 ms", harness::Script().key_down(100, SDLK_DOWN).key_up(700, SDLK_DOWN),
         {"100 down down", "600 down down", "630 down down", "660 down down", "690 down down", "700 up down",
          "700 quit"}},
        {"no repeat at the key-up's own time", harness::Script().key_down(0, SDLK_UP).key_up(530, SDLK_UP),
         {"0 down up", "500 down up", "530 up up", "530 quit"}},
        {"a new key takes the repeat over",
         harness::Script().key_down(0, SDLK_DOWN).key_down(300, SDLK_LEFT).key_up(850, SDLK_LEFT).key_up(1000, SDLK_DOWN),
         {"0 down down", "300 down left", "800 down left", "830 down left", "850 up left", "1000 up down", "1000 quit"}},
        {"releasing another key keeps it",
         harness::Script().key_down(0, SDLK_LEFT).key_down(100, SDLK_DOWN).key_up(200, SDLK_LEFT).key_up(640, SDLK_DOWN),
         {"0 down left", "100 down down", "200 up left", "600 down down", "630 down down", "640 up down",
          "640 quit"}},
        {"modifiers never repeat", harness::Script().key_down(0, SDLK_LSHIFT).key_up(1000, SDLK_LSHIFT),
         {"0 down left shift", "1000 up left shift", "1000 quit"}},
        {"held to the end of the script", harness::Script().key_down(0, SDLK_SPACE).end(560),
         {"0 down space", "500 down space", "530 down space", "560 quit"}},
        {"events added out of order, same times kept in order",
         harness::Script().tap(200, SDLK_a, 0).quit(300).key_down(100, SDLK_b),
         {"100 down b", "200 down a", "200 up a", "300 quit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(delivered(c.script), c.expected);
    }
}

// A caller that sleeps takes each event at its first poll after the event's
// time, one per poll: the clock never jumps over its sleep.
TEST(HarnessClock, SleepingCallerSeesEventsLateAndOneByOne)
{
    harness::Script script;
    // The poll at 100 finds nothing. At 200 both events are already due but just the press is
    // handed out; the release follows at 300 and the closing quit at 400, although both were due
    // at 160.
    script.key_down(150, SDLK_a).key_up(160, SDLK_a);
    EXPECT_EQ(delivered(script, 100), (Events{"200 down a", "300 up a", "400 quit"}));
}

// A caller that waits takes each event at its very time when it comes within
// the wait; a wait with none to come lets its whole length pass.
TEST(HarnessClock, WaitingCallerSeesEventsOnTimeAndWaitsOutEmptyWaits)
{
    harness::Script script;
    // The waits start at 0, 40, 80 and 120. The first three run their full 40 ms; the fourth would
    // last until 160 and is cut short by the press at 150. The next ones start at 150 and 155 and
    // end at 155 and 170.
    script.key_down(150, SDLK_a).key_up(155, SDLK_a).end(170);
    std::vector<std::string> seen;
    harness::RunResult run = harness::run_after_startup(script, [&] {
        for (;;) {
            SDL_Event event;
            const int taken = platform.wait_event(&event, 40);
            // The event is described only when one was taken, since an empty wait gives nothing to
            // read from it.
            seen.push_back(std::to_string(platform.get_ticks()) + " " + (taken ? describe(event) : "none"));
            if (taken && event.type == SDL_QUIT)
                return;
        }
    });
    EXPECT_EQ(seen, (Events{"40 none", "80 none", "120 none", "150 down a", "155 up a", "170 quit"}));
    // Each wait counts as one poll, the three empty ones included.
    EXPECT_EQ(run.polls, 6u);
    EXPECT_TRUE(run.delays.empty()) << "a wait is no pause";
}

TEST(HarnessClock, DelaysAdvanceTheClockAndAreRecorded)
{
    // before starts at 1 so that the expected 0 can come only from the clock, which stands at zero
    // when the callback begins.
    Uint32 before = 1, after = 0;
    harness::RunResult run = harness::run_after_startup(harness::Script(), [&] {
        before = platform.get_ticks();
        platform.delay(200);
        platform.delay(700);
        after = harness::now();
    });
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(after, 900u);
    ASSERT_EQ(run.delays.size(), 2u);
    // A pause is recorded with the time at which it began: the second starts at 200 and moves the
    // clock to 900.
    EXPECT_EQ(run.delays[1].time, 200u);
    EXPECT_EQ(run.delays[1].ms, 700u);
    EXPECT_EQ(run.end_time, 900u);
}

TEST(HarnessEnd, AfterTheClosingQuitNothingMoreArrives)
{
    std::vector<int> got;
    // A tap held for 0 ms puts press and release both at 10, and the closing quit follows at once.
    // They still come out in order, one per poll.
    harness::run_after_startup(harness::Script().tap(10, SDLK_a, 0), [&] {
        SDL_Event event;
        // The value -1 marks an empty poll; it cannot be mistaken for an event type, which SDL 1.2
        // keeps in an unsigned byte.
        for (int i = 0; i < 8; ++i)
            got.push_back(platform.poll_event(&event) ? event.type : -1);
    });
    // Empty poll (the jump), down, up, quit; then nothing.
    EXPECT_EQ(got, (std::vector<int>{-1, SDL_KEYDOWN, SDL_KEYUP, SDL_QUIT, -1, -1, -1, -1}));
}

TEST(HarnessEnd, AWouldBeHangIsStoppedAndFails)
{
    harness::Options options;
    // The two limits catch different loops: the poll limit one that spins, the overrun limit one
    // that just lets time pass. The run is stopped by the call that goes past the limit, hence
    // 1001 polls below.
    options.max_polls = 1000;
    options.max_overrun_ms = 60000;
    // The harness reports a hang as a non-fatal gtest failure, and the macro demands exactly one
    // such failure holding the given text. The results are declared out here because they are
    // examined after the macros.
    harness::RunResult spinning, sleeping;
    // A loop that forgot to look at `running`, and one that never polls.
    EXPECT_NONFATAL_FAILURE(spinning = harness::run_after_startup(
                                harness::Script(), [] {
                                    // The script holds no key, so confirm_pressed stays false, and
                                    // the quit that poll_input takes does not end this loop.
                                    while (!confirm_pressed())
                                        poll_input();
                                },
                                options),
                            "would hang");
    EXPECT_NONFATAL_FAILURE(sleeping = harness::run_after_startup(
                                harness::Script().quit(100), [] {
                                    // Without a poll the quit at 100 is never delivered. The clock
                                    // moves in steps of 1000, and 61000 is the first step beyond
                                    // the allowed overrun.
                                    for (;;)
                                        platform.delay(1000);
                                },
                                options),
                            "would hang");
    EXPECT_TRUE(spinning.hung);
    EXPECT_EQ(spinning.polls, 1001u);
    EXPECT_TRUE(sleeping.hung);
    EXPECT_EQ(sleeping.end_time, 61000u);
    // The runs were wound up: the next one starts afresh.
    harness::RunResult next = harness::run_program(harness::Script().quit(50));
    EXPECT_EQ(next.exit_code, 0);
    EXPECT_FALSE(next.hung);
    EXPECT_EQ(next.frames.size(), 1u);
}

TEST(HarnessFrames, RecordsEveryFlipAndSharesRepeatedPictures)
{
    // The second flip shows an unchanged screen 5 ms later; the third shows one changed pixel at
    // the same time as the second, so time alone does not tell the frames apart.
    const auto paint = [] {
        fill_rect(0, 0, 320, 240, 0x102030);
        platform.flip(screen);
        platform.delay(5);
        platform.flip(screen);
        put_pixel(7, 8, 0xFFFFFF);
        platform.flip(screen);
    };
    std::vector<Uint32> seen_at;
    harness::Options options;
    options.on_flip = [&](const harness::Frame& frame) { seen_at.push_back(frame.time); };
    harness::RunResult all = harness::run_after_startup(harness::Script(), paint, options);
    ASSERT_EQ(all.frames.size(), 3u);
    EXPECT_EQ(all.flips, 3u);
    EXPECT_EQ(seen_at, (std::vector<Uint32>{0, 5, 5}));
    // This compares the pointers, not the pixels: an unchanged picture is stored once and shared
    // by both frames. The next check compares contents.
    EXPECT_EQ(all.frames[0].picture, all.frames[1].picture);
    EXPECT_NE(*all.frames[1].picture, *all.frames[2].picture);
    EXPECT_TRUE(harness::same_picture(all.frames[2],
                                      harness::Canvas().fill(0, 0, 320, 240, 0x102030).pixel(7, 8, 0xFFFFFF).picture()));

    // With this off just the last frame is kept, while flips still counts all three. The callback
    // stays set and goes on adding to seen_at, which is why that list was checked before this run.
    options.keep_every_frame = false;
    harness::RunResult last = harness::run_after_startup(harness::Script(), paint, options);
    ASSERT_EQ(last.frames.size(), 1u);
    EXPECT_EQ(last.flips, 3u);
    EXPECT_EQ(*last.frames[0].picture, *all.frames[2].picture);
}

TEST(HarnessRun, CapturesStandardErrorAndTheFailedVideoMode)
{
    harness::Options options;
    // The start-up fails before the program's loop, so the quit at 100 is never asked for and the
    // poll count stays at zero.
    options.fail_video_mode = true;
    harness::RunResult run = harness::run_program(harness::Script().quit(100), options);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.stderr_text, "Erreur d'init du mode video: no video mode in this test\n");
    EXPECT_TRUE(run.frames.empty());
    EXPECT_EQ(run.polls, 0u);
}

// Each run starts like a new process: the selection and the input flags of
// the run before are gone.
TEST(HarnessRun, SeveralRunsStartAfresh)
{
    harness::Script moving;
    // The left key has no release before the quit, so this run ends with a key down and a moved
    // selection, the state that could leak into the next run.
    moving.tap(100, SDLK_RETURN).tap(200, SDLK_DOWN).key_down(300, SDLK_LEFT).quit(400);
    harness::Script looking;
    looking.tap(100, SDLK_RETURN).quit(400);
    harness::RunResult first = harness::run_program(moving);
    harness::RunResult second = harness::run_program(looking);
    // The same script runs twice, since a leftover from the first run would reach the second and
    // set it apart from the third.
    harness::RunResult third = harness::run_program(looking);
    ASSERT_FALSE(first.frames.empty());
    ASSERT_FALSE(second.frames.empty());
    // The moves must have changed the last picture, otherwise a leaked selection could not be seen
    // at all.
    EXPECT_NE(*first.frames.back().picture, *second.frames.back().picture);
    EXPECT_EQ(second.end_time, 400u);
    // Equal counts are required first because the loop indexes both lists by the size of one.
    ASSERT_EQ(second.frames.size(), third.frames.size());
    for (std::size_t i = 0; i < second.frames.size(); ++i) {
        EXPECT_EQ(second.frames[i].time, third.frames[i].time);
        EXPECT_EQ(*second.frames[i].picture, *third.frames[i].picture);
    }
    EXPECT_EQ(platform.get_ticks, sdl_platform().get_ticks) << "the SDL platform is back";
}

}  // namespace
