#include <gtest/gtest.h>

#include "base/Check.h"

namespace {

int evaluations = 0;

bool countedTrue() {
    ++evaluations;
    return true;
}

TEST(CheckTest, ABrokenContractNamesItselfAndAborts) {
    VARIANT_CHECK(countedTrue(), "never reported");
    EXPECT_EQ(evaluations, 1);
    EXPECT_DEATH(VARIANT_CHECK(evaluations == 2, "two evaluations"),
                 "internal error: two evaluations \\(.*CheckTest\\.cpp:[0-9]+\\)");
}

}  // namespace
