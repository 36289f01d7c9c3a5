// Sixteen threads verify one installation through qd_verify_release fifty
// times each. They start together, so their first verifications race for the
// one-time loading of the hash provider; this is a program of its own, so
// nothing has loaded the provider before. Every answer must be 1, no file or
// directory handle may be left behind, and ThreadSanitizer (the posix-tsan
// build) must find no data race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/exports.h"
#include "tests/support/installation_builder.h"
#include "tests/support/open_handles.h"

#include "tests/support/fault_switch.h"

namespace {

const int THREADS = 16;
const int VERIFICATIONS_PER_THREAD = 50;

TEST(ConcurrentVerification, SixteenThreadsRaceTheProviderAndAllVerify)
{
    TestInstallation installation;
    installation.write();
    const WideString root = installation.root();
    qd_fault_reset();

    const long files_before = count_open_file_handles();

    std::atomic<int> waiting{THREADS};
    std::vector<int> refused(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&, t] {
            waiting--;
            while (waiting.load() > 0)
                std::this_thread::yield();
            for (int i = 0; i < VERIFICATIONS_PER_THREAD; i++) {
                if (qd_verify_release(root.c_str()) != 1)
                    refused[t]++;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    for (int t = 0; t < THREADS; t++)
        EXPECT_EQ(0, refused[t]) << "thread " << t << " was refused an intact installation";
    EXPECT_EQ(files_before, count_open_file_handles()) << "file handles grew across the run";
    if (FAULT_SWITCH_PRESENT) {
        EXPECT_EQ(1u, qd_fault_module_loads()) << "the racing threads loaded the provider again";
    }
}

} // namespace
