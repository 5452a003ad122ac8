// Runs the whole program, or one screen of it, in the test process: headless
// (SDL's dummy video driver), at full speed and with no real input.
//
//   harness::Script script;
//   script.tap(100, SDLK_RETURN).tap(300, SDLK_DOWN).quit(1000);
//   harness::RunResult run = harness::run_program(script);
//   EXPECT_EQ(run.exit_code, 0);
//   EXPECT_TRUE(harness::same_picture(run.frames.back(), expected));
//
// While a run lasts, `platform` is replaced by:
//
// - A virtual clock that starts at 0 ms. delay(ms) advances it at once by ms;
//   get_ticks reads it.
// - A scripted event source. The script's events, plus the key repeats that
//   SDL would add, form one timeline ordered by time; at equal times the
//   script's own order is kept and a repeat comes after the script's events.
//   Each poll takes at most one event: the earliest one whose time has come.
//   When none is due the poll returns no event and, if the clock has not moved
//   since the previous poll (the caller is spinning in a wait loop; the start
//   of the run counts as a poll), the clock jumps to the next event's time.
//   A caller that sleeps between polls (the game's pauses) therefore takes
//   each event at its first poll after the event's time, and a caller that
//   spins takes it at its very time, after one empty poll. A wait for an
//   event (wait_event) takes the next one at its very time when it comes
//   within the wait; otherwise the clock moves on by the wait's length and
//   the wait returns no event. Each wait counts as one poll.
// - Key repeat as SDL 1.2 does it with SDL_EnableKeyRepeat(500, 30): the last
//   key pressed repeats its key-down 500 ms after its key-down and then every
//   30 ms, until its key-up (a repeat due at the very time of the key-up is
//   not sent) or until another key goes down. Releasing another key does not
//   stop it; modifier keys never repeat.
// - The end: once every event of the script has been taken and the script's
//   end time has come (Script::end, by default the time of its last event),
//   the next poll delivers a quit event, as if the window had been closed.
//   After that, polls return nothing.
// - Hangs: a run that polls more than Options::max_polls times, or whose clock
//   passes the script's end by more than Options::max_overrun_ms, is stopped
//   (the poll or delay throws, and the run unwinds back to the harness) and
//   counts as a test failure; RunResult::hung tells it.
// - A frame recorder: every flip stores the screen's 320x240 pixels as
//   0x00RRGGBB with the virtual time of the flip.
//
// Each run starts like a fresh process: the input record and the game record
// are reset, and SDL is shut down afterwards (SDL_Quit) with the SDL platform
// put back, so one test may make several runs. Standard error is captured for
// the length of the run.
#pragma once
#include <SDL.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace harness {

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;

// A picture of the whole screen, row by row, each pixel 0x00RRGGBB.
struct Picture {
    std::vector<Uint32> pixels = std::vector<Uint32>(WIDTH * HEIGHT, 0);

    Uint32 at(int x, int y) const { return pixels[y * WIDTH + x]; }
    void set(int x, int y, Uint32 value) { pixels[y * WIDTH + x] = value; }
    bool operator==(const Picture& other) const { return pixels == other.pixels; }
    bool operator!=(const Picture& other) const { return !(*this == other); }
};

// One flip: when it happened and what the screen showed. Frames showing the
// same picture as the frame before them share its pixels.
struct Frame {
    Uint32 time = 0;
    std::shared_ptr<const Picture> picture;

    Uint32 at(int x, int y) const { return picture->at(x, y); }
};

// A delay the program asked for: when it began and how long it was.
struct Delay {
    Uint32 time;
    Uint32 ms;
};

// Events at virtual times in milliseconds from the start of the run. The
// calls chain; events may be added in any order.
class Script {
public:
    Script& key_down(Uint32 time, SDLKey key);
    Script& key_up(Uint32 time, SDLKey key);
    // Key-down at time, key-up hold ms later (below 500 ms: no repeat).
    Script& tap(Uint32 time, SDLKey key, Uint32 hold = 10);
    // The window's close button.
    Script& quit(Uint32 time);
    // Any other event (mouse motion, ...), delivered as it is.
    Script& event(Uint32 time, const SDL_Event& event);
    // Keeps the window open at least until time.
    Script& end(Uint32 time);

    struct Timed {
        Uint32 time;
        SDL_Event event;
    };
    // The script's own events in time order (no repeats, no closing quit).
    std::vector<Timed> events() const;
    Uint32 end_time() const;

private:
    std::vector<Timed> events_;
    Uint32 end_ = 0;
};

struct Options {
    // Polls allowed before the run counts as hung.
    std::size_t max_polls = 200000;
    // Virtual time allowed past the script's end before the run counts as hung.
    Uint32 max_overrun_ms = 600000;
    // When false, only the last frame is kept in RunResult::frames.
    bool keep_every_frame = true;
    // Called at every flip, right after the frame was recorded.
    std::function<void(const Frame&)> on_flip;
    // Make set_video_mode fail as SDL does (null, with an error text).
    bool fail_video_mode = false;
    // Bits per pixel asked of SDL instead of the program's own choice (0: the program's).
    int video_bpp = 0;
    // Folder to run in instead of the current one (e.g. one without "arial.ttf").
    std::string working_dir;
};

struct RunResult {
    int exit_code = -1;
    std::vector<Frame> frames;  // in order; only the last when !keep_every_frame
    std::size_t flips = 0;      // flips made, whether kept or not
    std::vector<Delay> delays;  // every delay, in order
    std::string stderr_text;    // all the program wrote to standard error
    Uint32 end_time = 0;        // the virtual clock when the run ended
    std::size_t polls = 0;      // events polled, empty polls included
    bool hung = false;          // stopped by max_polls or max_overrun_ms
};

// The whole program: quindora_main() and its exit code.
RunResult run_program(const Script& script, const Options& options = {});

// app_init, then body, then the same shutdown as the program's (the font
// closed, SDL_ttf shut down, the long-lived images freed). exit_code is
// app_init's result; body runs only when it succeeded.
RunResult run_after_startup(const Script& script, const std::function<void()>& body,
                            const Options& options = {});

// The virtual clock of the run in progress (0 outside a run).
Uint32 now();

// Same pixels, or a failure that names the number of differing pixels and the
// first few of them.
::testing::AssertionResult same_picture(const Picture& actual, const Picture& expected);
::testing::AssertionResult same_picture(const Frame& actual, const Picture& expected);

}  // namespace harness
