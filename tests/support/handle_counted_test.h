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
    void SetUp() override { before_ = counted_handles(); }
    void TearDown() override
    {
        // A skipped case may have printed its reason, and Wine opens the
        // console on the first print.
        if (IsSkipped())
            return;
        EXPECT_EQ(counted_handles(), before_) << "a handle outlived the case";
    }
    // What the count takes in: every handle. A fixture whose cases start
    // threads may count its files and directories alone
    // (count_open_file_handles): on Windows the thread library's mutexes
    // each make an event the first time a lock has to wait, and keep it,
    // so a case whose threads happen to meet in one for the first time
    // leaves a handle that no code under test opened.
    virtual long counted_handles() { return count_open_handles(); }

    long before_ = 0;
};
