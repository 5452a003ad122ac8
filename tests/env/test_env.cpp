// Linked into every test program: the environment the tests expect, unless
// the caller set it already. Tests never open a real window by default, nor
// find the system's fonts.
#include "tests/support/system.h"

namespace {

struct TestEnvironment {
    TestEnvironment()
    {
        set_env("SDL_VIDEODRIVER", "dummy", false);
        set_env("SDL_AUDIODRIVER", "dummy", false);
#ifdef QUINDORA_NO_FONTS_CONF
        // Fonts come from the game's folder, or from nowhere: the system's
        // are reached only by the tests that say so.
        set_env("FONTCONFIG_FILE", QUINDORA_NO_FONTS_CONF, false);
#endif
#ifdef QUINDORA_RAR20
        set_env("RAR20", QUINDORA_RAR20, false);
        set_env("QUINDORA", QUINDORA_PROGRAM, false);
#endif
    }
};

const TestEnvironment test_environment;

}  // namespace
