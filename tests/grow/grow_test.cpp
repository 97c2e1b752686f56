#include "grow/grow.h"

#include <gtest/gtest.h>

TEST(GrowPlaceholder, Builds) {
    EXPECT_TRUE(true);
}
