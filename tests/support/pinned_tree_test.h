// The fixture of the calls that open and scan below a root: an empty
// directory "root" in a temporary tree, a scratch record for what they pin,
// and the count of open handles that proves nothing a case opened stays open
// (HandleCountedTest). A derived fixture whose cases leave handles pinned in
// the record on purpose releases it before calling TearDown.
#pragma once

#include <filesystem>

#include "tests/support/handle_counted_test.h"
#include "tests/support/scratch_record.h"
#include "tests/support/temp_tree.h"

class PinnedTreeTest : public HandleCountedTest {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(root_dir_);
        HandleCountedTest::SetUp();
    }

    WideString root() const { return wide_path(root_dir_); }

    TempDir tree_;
    std::filesystem::path root_dir_ = tree_ / "root";
    ScratchRecord record_;
};
