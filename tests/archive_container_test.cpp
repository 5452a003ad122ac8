#include <gtest/gtest.h>

#include "archive/extract.h"
#include "tests/support/testdata.h"

TEST(Placeholder, Builds) { SUCCEED(); }
