// A test fixture that proves nothing a case opened stays open: the count of
// open handles (descriptors on POSIX) is taken before the case and compared
// after it. Derived fixtures release what they hold first, then call
// HandleCountedTest::TearDown().
#pragma once

#include <gtest/gtest.h>

#include "tests/support/open_handles.h"
#include "tests/support/settle_handles.h"

class HandleCountedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { settle_open_handles(); }
    void SetUp() override { before_ = count_open_handles(); }
    void TearDown() override
    {
        // A skipped case may have printed its reason, and Wine opens the
        // console on the first print.
        if (IsSkipped())
            return;
        EXPECT_EQ(count_open_handles(), before_) << "a handle outlived the case";
    }

    long before_ = 0;
};
