/*
 * Runs the game against a simulated clock and a prepared event list, and collects what it drew,
 * waited for and printed. A Script is flattened into one sorted timeline, which a Session on the
 * stack of run() holds next to the clock and the growing result. The platform functions take no
 * context, so they reach that Session through the global session pointer, which is valid only
 * between begin_run and end_run. Delays, waits and idle polls move the clock, polls consume the
 * timeline, and flips append frames. A run that goes on too long is unwound by throwing Hung, and
 * end_run then restores the globals just as after a normal finish.
 */
#include "tests/support/harness.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "app/app.h"
#include "app/input.h"
#include "app/platform.h"
#include "engine/game_state.h"
#include "tests/support/system.h"

namespace harness {

namespace {

constexpr Uint32 REPEAT_DELAY = 500;
constexpr Uint32 REPEAT_INTERVAL = 30;

// The game record as a fresh process has it.
const GameState initial_game = game;

SDL_Event key_event(Uint8 type, SDLKey key)
{
    // Zeroing the whole union first gives every field not set below, such as the scan code and the
    // Unicode value, the same value in every run.
    SDL_Event event = {};
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    // Modifier state is not derived from earlier events: a letter scripted while Shift is down
    // still reports no modifier.
    event.key.keysym.mod = KMOD_NONE;
    return event;
}

SDL_Event quit_event()
{
    SDL_Event event = {};
    event.type = SDL_QUIT;
    return event;
}

// Lock keys and modifiers never repeat in SDL.
bool repeatable(SDLKey key)
{
    return key < SDLK_NUMLOCK || key > SDLK_COMPOSE;
}

// The script with SDL's key repeats woven in and the closing quit event last.
std::vector<Script::Timed> timeline_of(const Script& script)
{
    std::vector<Script::Timed> timeline;
    bool repeating = false;
    SDL_Event repeat = {};
    Uint32 next_repeat = 0;
    // Queues the repeats due strictly before limit. A key pressed at 100 and released at 700
    // repeats at 600, 630, 660 and 690. One due exactly at limit stays pending, so an event at
    // that time goes first and a key-up can still cancel it.
    auto repeats_before = [&](Uint32 limit) {
        for (; repeating && next_repeat < limit; next_repeat += REPEAT_INTERVAL)
            timeline.push_back({next_repeat, repeat});
    };
    for (const Script::Timed& timed : script.events()) {
        repeats_before(timed.time);
        timeline.push_back(timed);
        // This only binds a reference into the event union; the key fields are read after the type
        // has proved to be a keyboard event.
        const SDL_KeyboardEvent& key = timed.event.key;
        // A key that cannot repeat matches neither branch when it goes down, so a repeat already
        // running carries on.
        if (timed.event.type == SDL_KEYDOWN && repeatable(key.keysym.sym)) {
            repeating = true;
            repeat = timed.event;
            next_repeat = timed.time + REPEAT_DELAY;
        } else if (timed.event.type == SDL_KEYUP && repeating && key.keysym.sym == repeat.key.keysym.sym) {
            repeating = false;
        }
    }
    repeats_before(script.end_time());
    // Script::event keeps the end time at or above each event's time, so this entry is in order as
    // the last one. It also means the timeline is never empty, which the calls to timeline.back()
    // rely on.
    timeline.push_back({script.end_time(), quit_event()});
    return timeline;
}

struct Session {
    Options options;
    RunResult result;
    std::vector<Script::Timed> timeline;
    std::size_t next = 0;  // first event of the timeline not yet taken
    Uint32 clock = 0;
    Uint32 clock_at_last_poll = 0;
    std::shared_ptr<const Picture> last_picture;
    StderrCapture stderr_capture;
    // Stays empty when the run did not change folder, which tells end_run to leave the current
    // folder alone.
    std::string previous_dir;
};

Session* session = nullptr;

// Thrown out of the program's poll or delay to stop a run that would hang.
struct Hung {
    std::string why;
};

Uint32 virtual_ticks() { return session->clock; }

void virtual_delay(Uint32 ms)
{
    Session& s = *session;
    // Recorded before the clock moves, so the entry holds the time at which the delay began.
    s.result.delays.push_back({s.clock, ms});
    s.clock += ms;
    const Uint32 limit = s.timeline.back().time + s.options.max_overrun_ms;
    // The second test catches wraparound of the 32-bit clock: a sum that overflows is smaller than
    // what was added. At 1000 ms, a delay of 4294967295 gives 999.
    if (s.clock > limit || s.clock < ms)
        throw Hung{"its clock ran " + std::to_string(s.options.max_overrun_ms) +
                   " ms past the end of the script"};
}

int scripted_poll(SDL_Event* event)
{
    Session& s = *session;
    if (++s.result.polls > s.options.max_polls)
        throw Hung{"it polled " + std::to_string(s.options.max_polls) + " times"};
    // With events at 100 and 300, a spinning caller gets an empty poll at 0 that moves the clock
    // to 100, then the first event, then an empty poll that moves it to 300, then the second. Once
    // the timeline is used up polls no longer move the clock, so only max_polls stops such a
    // caller.
    if (s.next < s.timeline.size()) {
        const Script::Timed& due = s.timeline[s.next];
        if (due.time <= s.clock) {
            if (!event)
                return 1;  // SDL_PollEvent(NULL) only tells whether one is pending
            *event = due.event;
            ++s.next;
            s.clock_at_last_poll = s.clock;
            return 1;
        }
        // A caller spinning without sleeping moves on to the next event.
        if (s.clock == s.clock_at_last_poll)
            s.clock = due.time;
    }
    s.clock_at_last_poll = s.clock;
    return 0;
}

// A caller that waits takes the next event at its very time, if it comes
// within the wait; else the wait's whole length passes.
int scripted_wait(SDL_Event* event, Uint32 timeout_ms)
{
    Session& s = *session;
    const bool pending = s.next < s.timeline.size();
    // The subtraction is unsigned. For an overdue event, say time 100 at clock 130, it wraps to a
    // huge number, so the clock normally stays put and the next test delivers the event. With a
    // timeout huge enough to pass anyway, max keeps the clock from going backwards.
    if (pending && s.timeline[s.next].time - s.clock <= timeout_ms)
        s.clock = std::max(s.clock, s.timeline[s.next].time);
    // scripted_poll counts this call itself, so the counter below is only for waits that end
    // without an event.
    if (pending && s.timeline[s.next].time <= s.clock)
        return scripted_poll(event);
    if (++s.result.polls > s.options.max_polls)
        throw Hung{"it polled " + std::to_string(s.options.max_polls) + " times"};
    s.clock += timeout_ms;
    const Uint32 limit = s.timeline.back().time + s.options.max_overrun_ms;
    if (s.clock > limit || s.clock < timeout_ms)
        throw Hung{"its clock ran " + std::to_string(s.options.max_overrun_ms) +
                   " ms past the end of the script"};
    s.clock_at_last_poll = s.clock;
    return 0;
}

Uint32 read_pixel(const SDL_Surface* surface, int x, int y)
{
    const Uint8* p = static_cast<const Uint8*>(surface->pixels) + y * surface->pitch +
                     x * surface->format->BytesPerPixel;
    switch (surface->format->BytesPerPixel) {
    case 1: return *p;
    case 2: return *reinterpret_cast<const Uint16*>(p);
    case 3:
        // Three bytes cannot be read as one integer, so they are joined by hand: on a
        // little-endian machine 33 22 11 becomes 0x112233.
        return SDL_BYTEORDER == SDL_LIL_ENDIAN ? Uint32(p[0] | p[1] << 8 | p[2] << 16)
                                               : Uint32(p[2] | p[1] << 8 | p[0] << 16);
    default: return *reinterpret_cast<const Uint32*>(p);
    }
}

std::shared_ptr<Picture> capture(SDL_Surface* surface)
{
    auto picture = std::make_shared<Picture>();
    // The lock is tried only on surfaces that need it. On failure the all-black picture is
    // returned, and there is no lock to release.
    if (!surface || !surface->pixels || (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) < 0))
        return picture;
    // A larger surface is cropped, and a smaller one leaves the rest of the picture black.
    const int w = std::min(surface->w, WIDTH);
    const int h = std::min(surface->h, HEIGHT);
    const SDL_PixelFormat* format = surface->format;
    // Pixels already laid out as 0xRRGGBB are copied directly; other formats, palettes included,
    // go through SDL_GetRGB. Both paths leave the top byte zero, which comparing pictures depends
    // on.
    const bool xrgb = format->BytesPerPixel == 4 && format->Rmask == 0xFF0000 && format->Gmask == 0x00FF00 &&
                      format->Bmask == 0x0000FF;
    for (int y = 0; y < h; ++y) {
        if (xrgb) {
            const Uint32* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) +
                                                                y * surface->pitch);
            for (int x = 0; x < w; ++x)
                picture->set(x, y, row[x] & 0xFFFFFF);
            continue;
        }
        for (int x = 0; x < w; ++x) {
            Uint8 r, g, b;
            SDL_GetRGB(read_pixel(surface, x, y), surface->format, &r, &g, &b);
            picture->set(x, y, Uint32(r) << 16 | Uint32(g) << 8 | b);
        }
    }
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    return picture;
}

int recording_flip(SDL_Surface* surface)
{
    Session& s = *session;
    std::shared_ptr<const Picture> picture = capture(surface);
    // An unchanged screen reuses the previous pixels instead of keeping another 307200 bytes (320
    // x 240 x 4) for each flip.
    if (s.last_picture && *s.last_picture == *picture)
        picture = s.last_picture;
    s.last_picture = picture;
    if (!s.options.keep_every_frame)
        s.result.frames.clear();
    s.result.frames.push_back({s.clock, picture});
    ++s.result.flips;
    // The frame is passed by reference into the frames vector, and a later flip may move or clear
    // it, so a callback should copy what it wants to keep.
    if (s.options.on_flip)
        s.options.on_flip(s.result.frames.back());
    return 0;
}

SDL_Surface* chosen_video_mode(int width, int height, int bpp, Uint32 flags)
{
    if (session->options.fail_video_mode) {
        SDL_SetError("no video mode in this test");
        return nullptr;
    }
    if (session->options.video_bpp)
        bpp = session->options.video_bpp;
    SDL_Surface* surface = SDL_SetVideoMode(width, height, bpp, flags);
    // Without a window system SDL draws its mouse pointer into the screen's
    // own pixels; a real window shows it apart from them.
    if (surface)
        SDL_ShowCursor(SDL_DISABLE);
    return surface;
}

std::string current_dir()
{
    std::vector<char> buffer(4096);
    return getcwd(buffer.data(), buffer.size()) ? buffer.data() : std::string();
}

void capture_stderr(Session& s)
{
    begin_stderr_capture(&s.stderr_capture);
}

void release_stderr(Session& s)
{
    s.result.stderr_text += end_stderr_capture(&s.stderr_capture);
}

void begin_run(Session& s, const Script& script, const Options& options)
{
    if (session)
        ADD_FAILURE() << "a run started inside another run";
    s.options = options;
    s.timeline = timeline_of(script);
    session = &s;
    // Does not overwrite: a video driver already named in the environment stays in force.
    set_env("SDL_VIDEODRIVER", "dummy", false);
    input = InputState{{}, {}, 1};
    game = initial_game;
    if (!options.working_dir.empty()) {
        s.previous_dir = current_dir();
        if (chdir(options.working_dir.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << options.working_dir;
    }
    // Installed after session is set, because these functions dereference it without a check.
    platform = Platform{virtual_ticks, virtual_delay, scripted_poll, recording_flip, chosen_video_mode, scripted_wait};
    capture_stderr(s);
}

RunResult end_run(Session& s)
{
    release_stderr(s);
    SDL_Quit();
    // SDL_Quit frees the video surface, so the old pointer would dangle.
    screen = nullptr;
    // The real platform goes back before session is cleared, so the virtual functions are no
    // longer installed when their pointer becomes null.
    platform = sdl_platform();
    if (!s.previous_dir.empty() && chdir(s.previous_dir.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << s.previous_dir;
    s.result.end_time = s.clock;
    session = nullptr;
    // The result is a member of the caller's Session, so without the move all the frames would be
    // copied.
    return std::move(s.result);
}

}  // namespace

Script& Script::key_down(Uint32 time, SDLKey key)
{
    return event(time, key_event(SDL_KEYDOWN, key));
}

Script& Script::key_up(Uint32 time, SDLKey key)
{
    return event(time, key_event(SDL_KEYUP, key));
}

Script& Script::tap(Uint32 time, SDLKey key, Uint32 hold)
{
    return key_down(time, key).key_up(time + hold, key);
}

Script& Script::quit(Uint32 time)
{
    return event(time, quit_event());
}

Script& Script::event(Uint32 time, const SDL_Event& event)
{
    events_.push_back({time, event});
    end_ = std::max(end_, time);
    return *this;
}

Script& Script::end(Uint32 time)
{
    // The end can only move later: after an event at 1000, end(500) changes nothing.
    end_ = std::max(end_, time);
    return *this;
}

std::vector<Script::Timed> Script::events() const
{
    std::vector<Timed> sorted = events_;
    // The sort must be stable: a tap with a hold of 0 puts both events at one time, and its
    // key-down has to stay first.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Timed& a, const Timed& b) { return a.time < b.time; });
    return sorted;
}

Uint32 Script::end_time() const
{
    return end_;
}

namespace {

RunResult run(const Script& script, const Options& options, const std::function<int()>& program)
{
    Session s;
    begin_run(s, script, options);
    try {
        // If the program is stopped by Hung, this assignment never happens and exit_code keeps its
        // initial -1.
        s.result.exit_code = program();
    } catch (const Hung& hung) {
        s.result.hung = true;
        ADD_FAILURE() << "the run was stopped at " << s.clock << " ms: " << hung.why
                      << "; the program would hang";
        // What a screen had loaded stays lost; the run's globals are released.
        app_shutdown();
    }
    return end_run(s);
}

}  // namespace

RunResult run_program(const Script& script, const Options& options)
{
    return run(script, options, quindora_main);
}

RunResult run_after_startup(const Script& script, const std::function<void()>& body, const Options& options)
{
    return run(script, options, [&body] {
        // A failed app_init skips both body and app_shutdown. If body throws Hung, the shutdown
        // here is skipped and the handler in run() does it instead.
        const int init = app_init();
        if (init == INIT_OK) {
            body();
            app_shutdown();
        }
        return init;
    });
}

Uint32 now()
{
    return session ? session->clock : 0;
}

::testing::AssertionResult same_picture(const Picture& actual, const Picture& expected)
{
    std::size_t differing = 0;
    std::ostringstream first;
    for (int y = 0; y < HEIGHT; ++y) {
        for (int x = 0; x < WIDTH; ++x) {
            // Whole 32-bit values are compared, so an expected picture must also have its top byte
            // zero.
            if (actual.at(x, y) == expected.at(x, y))
                continue;
            // Every difference is counted, but only the first five in row order are written out,
            // which keeps the message short.
            if (++differing <= 5) {
                char line[80];
                std::snprintf(line, sizeof line, "\n  (%d, %d): 0x%06X, expected 0x%06X", x, y,
                              unsigned(actual.at(x, y)), unsigned(expected.at(x, y)));
                first << line;
            }
        }
    }
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels differ, first:" << first.str();
}

::testing::AssertionResult same_picture(const Frame& actual, const Picture& expected)
{
    if (!actual.picture)
        return ::testing::AssertionFailure() << "the frame holds no picture";
    return same_picture(*actual.picture, expected);
}

}  // namespace harness
