// Linked into every test program: the environment the tests expect, unless
// the caller set it already. Tests never open a real window by default.
#include "tests/support/system.h"

namespace {

struct TestEnvironment {
    TestEnvironment()
    {
        set_env("SDL_VIDEODRIVER", "dummy", false);
        set_env("SDL_AUDIODRIVER", "dummy", false);
#ifdef QUINDORA_RAR20
        set_env("RAR20", QUINDORA_RAR20, false);
        set_env("QUINDORA", QUINDORA_PROGRAM, false);
#endif
    }
};

const TestEnvironment test_environment;

}  // namespace
