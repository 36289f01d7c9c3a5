#include "tests/support/settle_handles.h"

#include <stdio.h>

#include <filesystem>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/open_handles.h"
#include "tests/support/scratch_record.h"
#include "tests/support/temp_tree.h"

void settle_open_handles()
{
    for (int round = 0; round < 2; round++) {
        // GoogleTest keeps its trace stack per thread, in Windows objects
        // made on the first SCOPED_TRACE.
        SCOPED_TRACE("settling");
        TempDir tree;
        write_file(tree / "d/f", "x");
        ScratchRecord record;
        record.keep(open_anchored(record.get(), tree.root().c_str(), QD_W("d/f")));
        record.keep(open_anchored(record.get(), tree.root().c_str(), QD_W("d/missing")));
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.path()))
            (void)entry;
        record.release();
        // The thread library keeps objects of its own from the first thread
        // on, and more once threads run side by side.
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; i++) {
            threads.emplace_back([&started] {
                started++;
                while (started.load() < 4)
                    std::this_thread::yield();
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        fflush(stdout);
        count_open_handles();
    }
}
