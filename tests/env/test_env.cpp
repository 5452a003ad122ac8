// Linked into every test program: the environment the tests expect, unless
// the caller set it already. Tests never open a real window by default.
#include <cstdlib>

namespace {

struct TestEnvironment {
    TestEnvironment()
    {
        setenv("SDL_VIDEODRIVER", "dummy", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("RAR20", QUINDORA_RAR20, 0);
        setenv("QUINDORA", QUINDORA_PROGRAM, 0);
    }
};

const TestEnvironment test_environment;

}  // namespace
