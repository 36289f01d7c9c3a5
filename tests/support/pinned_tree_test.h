// The fixture of the calls that open and scan below a root: an empty
// directory "root" in a temporary tree, a scratch record for what they pin,
// and the count of open handles that proves nothing a case opened stays open
// (HandleCountedTest). A derived fixture whose cases leave handles pinned in
// the record on purpose releases it before calling TearDown.
#pragma once

#include <filesystem>

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#endif

#include "tests/support/handle_counted_test.h"
#include "tests/support/path_openings.h"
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

#ifndef _WIN32
    // The race of a link swapped in: "swap" at the root is made a link to
    // tree/decoy, and for each way of opening a path attempt() runs over and
    // over for a second while another thread exchanges real and "swap" in one
    // step (renameat2's exchange, Linux's); then check(runs).
    // false when the file system cannot exchange two names (the caller skips).
    template <typename Attempt, typename Check>
    bool race_a_swapped_link(const std::filesystem::path& real, Attempt attempt, Check check)
    {
        std::string why;
        const std::filesystem::path swap = root_dir_ / "swap";
        if (!make_directory_symlink(tree_ / "decoy", swap, &why)) {
            ADD_FAILURE() << why;
            return true;
        }
        const std::string a = real.string();
        const std::string b = swap.string();
        auto exchange = [&] {
            return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
        };
        if (!exchange() || !exchange()) {
            printf("the file system cannot exchange two names: %s\n", strerror(errno));
            return false;
        }
        for (const PathOpening& opening : path_openings()) {
            SCOPED_TRACE(opening.name);
            PathOpeningScope scope(opening);
            std::atomic<bool> stop{false};
            std::thread racer([&] {
                while (!stop.load())
                    exchange();
            });
            unsigned runs = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            for (; std::chrono::steady_clock::now() < end; runs++)
                attempt();
            stop = true;
            racer.join();
            check(runs);
        }
        return true;
    }
#endif

    TempDir tree_;
    std::filesystem::path root_dir_ = tree_ / "root";
    ScratchRecord record_;
};
