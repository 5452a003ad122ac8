// The input record: what one poll does to the held, pressed and running flags.
#include <cctype>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/input.h"
#include "app/platform.h"

namespace {

enum Kind { NOTHING, DOWN, UP, QUIT, MOTION };

struct Step {
    Kind kind;
    SDLKey key;
};

// Stands in for SDL's event queue. The tests fill it and queued_event drains it from the front; it
// outlives a test, so the fixture clears it.
std::deque<SDL_Event> queued;

// Keeps the contract of SDL_PollEvent: 0 when nothing is pending, with the event left untouched,
// otherwise 1 and the oldest event removed from the queue.
int queued_event(SDL_Event* event)
{
    if (queued.empty())
        return 0;
    *event = queued.front();
    queued.pop_front();
    return 1;
}

SDL_Event event_of(Step step)
{
    SDL_Event event = {};
    switch (step.kind) {
    case DOWN: event.type = SDL_KEYDOWN; break;
    case UP: event.type = SDL_KEYUP; break;
    case QUIT: event.type = SDL_QUIT; break;
    case MOTION: event.type = SDL_MOUSEMOTION; break;
    case NOTHING: break;
    }
    // Written for each kind of step. SDL_Event is a union whose members all begin with the type,
    // so filling in the key fields leaves the type set above intact.
    event.key.keysym.sym = step.key;
    event.key.state = step.kind == DOWN ? SDL_PRESSED : SDL_RELEASED;
    return event;
}

// The flags that are set, by name, in KeySet order.
std::string set_flags(const KeySet& keys)
{
    // The order of this table fixes the order of the names, whatever the order of the presses:
    // Left and then Right gives "right left".
    const std::pair<const char*, int> flags[] = {
        {"escape", keys.escape}, {"space", keys.space}, {"enter", keys.enter}, {"right", keys.right},
        {"left", keys.left},     {"down", keys.down},   {"up", keys.up},
    };
    std::string names;
    for (const auto& flag : flags)
        if (flag.second)
            names += (names.empty() ? "" : " ") + std::string(flag.first);
    return names;
}

// held, pressed, running and confirm are the values expected after the last poll, the first two
// written as set_flags returns them.
struct Case {
    const char* name;
    std::vector<Step> polls;  // one poll per step; NOTHING is a poll with no event pending
    const char* held;
    const char* pressed;
    int running;
    bool confirm;
};

// A poll clears pressed before it handles an empty queue, a key or a mouse motion, but not for a
// quit: Enter followed by quit still confirms with running at 0. In the last row held gathers all
// seven names while pressed keeps just "up", the latest.
const Case CASES[] = {
    {"enter down sets held and pressed", {{DOWN, SDLK_RETURN}}, "enter", "enter", 1, true},
    {"space down confirms like enter", {{DOWN, SDLK_SPACE}}, "space", "space", 1, true},
    {"an empty poll clears pressed only", {{DOWN, SDLK_RETURN}, {NOTHING, SDLK_UNKNOWN}}, "enter", "", 1, false},
    {"the next event clears pressed", {{DOWN, SDLK_RETURN}, {UP, SDLK_a}}, "enter", "", 1, false},
    {"enter up clears held", {{DOWN, SDLK_RETURN}, {UP, SDLK_RETURN}}, "", "", 1, false},
    {"left held, then right", {{DOWN, SDLK_LEFT}, {DOWN, SDLK_RIGHT}}, "right left", "right", 1, false},
    {"mouse motion clears pressed only", {{DOWN, SDLK_UP}, {MOTION, SDLK_UNKNOWN}}, "up", "", 1, false},
    {"an untracked key-down clears pressed", {{DOWN, SDLK_UP}, {DOWN, SDLK_a}}, "up", "", 1, false},
    {"a repeated key-down presses again", {{DOWN, SDLK_DOWN}, {NOTHING, SDLK_UNKNOWN}, {DOWN, SDLK_DOWN}},
     "down", "down", 1, false},
    {"quit right after enter keeps the flags", {{DOWN, SDLK_RETURN}, {QUIT, SDLK_UNKNOWN}}, "enter", "enter", 0,
     true},
    {"quit after an empty poll", {{DOWN, SDLK_ESCAPE}, {NOTHING, SDLK_UNKNOWN}, {QUIT, SDLK_UNKNOWN}}, "escape", "", 0,
     false},
    {"running never comes back", {{QUIT, SDLK_UNKNOWN}, {DOWN, SDLK_SPACE}}, "space", "space", 0, true},
    {"keypad enter is no key of ours", {{DOWN, SDLK_DOWN}, {DOWN, SDLK_KP_ENTER}}, "down", "", 1, false},
    {"keypad enter's key-up leaves enter held", {{DOWN, SDLK_RETURN}, {UP, SDLK_KP_ENTER}}, "enter", "", 1, false},
    {"a key-up of a key never pressed", {{UP, SDLK_ESCAPE}}, "", "", 1, false},
    {"every tracked key",
     {{DOWN, SDLK_ESCAPE}, {DOWN, SDLK_SPACE}, {DOWN, SDLK_RETURN}, {DOWN, SDLK_RIGHT}, {DOWN, SDLK_LEFT},
      {DOWN, SDLK_DOWN}, {DOWN, SDLK_UP}},
     "escape space enter right left down up", "up", 1, false},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class InputPolls : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // Both records are globals, so each case starts from cleared flags. running has to be set
        // to 1 here because no poll ever raises it again.
        input = InputState{{}, {}, 1};
        queued.clear();
        platform.poll_event = queued_event;
    }
    // GoogleTest calls this even after a fatal assertion has left the test body early, so the fake
    // queue does not stay in the platform table.
    void TearDown() override { platform = sdl_platform(); }
};

TEST_P(InputPolls, LeaveTheFlags)
{
    const Case& c = GetParam();
    for (const Step& step : c.polls) {
        // For NOTHING the queue stays empty, and the poll below meets it that way.
        if (step.kind != NOTHING)
            queued.push_back(event_of(step));
        poll_input();
        ASSERT_TRUE(queued.empty()) << "one poll takes one event";
    }
    EXPECT_EQ(set_flags(input.held), c.held);
    EXPECT_EQ(set_flags(input.pressed), c.pressed);
    EXPECT_EQ(input.running, c.running);
    EXPECT_EQ(confirm_pressed(), c.confirm);
}

INSTANTIATE_TEST_SUITE_P(Cases, InputPolls, ::testing::ValuesIn(CASES), [](const auto& info) {
    // GoogleTest accepts letters, digits and underscores in a test name, and the names must be
    // unique. "left held, then right" becomes "left_held__then_right". The cast is needed because
    // isalnum is undefined for negative char values.
    std::string name;
    for (const char* p = info.param.name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(InputPoll, TakesOneEventPerCall)
{
    // This test runs outside the fixture, so it sets up the globals itself and puts the platform
    // back at its end.
    input = InputState{{}, {}, 1};
    queued = {event_of({DOWN, SDLK_RETURN}), event_of({UP, SDLK_RETURN}), event_of({QUIT, SDLK_UNKNOWN})};
    platform.poll_event = queued_event;
    poll_input();
    EXPECT_TRUE(confirm_pressed());
    // Two of the three events must still be waiting: the key-up may not be merged into the poll
    // that took the key-down.
    EXPECT_EQ(queued.size(), 2u);
    poll_input();
    EXPECT_FALSE(input.held.enter);
    // The quit is next in the queue but not yet taken, so running is still 1 here.
    EXPECT_EQ(input.running, 1);
    poll_input();
    EXPECT_EQ(input.running, 0);
    platform = sdl_platform();
}

}  // namespace
