// Sixteen threads verify one installation through qd_verify_release fifty
// times each, all released at once so that their first digests race for the
// one-time loading of the hash provider. A program of its own: nothing has
// verified in this process before, so the loading really is raced. Every
// answer must be 1, no descriptor may be left behind, and ThreadSanitizer
// (the posix-tsan build) must find no data race.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/exports.h"
#include "tests/evidence/evidence_installation.h"
#include "tests/support/open_handles.h"

#ifdef QD_FAULT_INJECTION
#include "platform/posix/fault_switch.h"
#endif

namespace {

const int THREADS = 16;
const int VERIFICATIONS_PER_THREAD = 50;

TEST(ConcurrentVerification, SixteenThreadsRaceTheProviderAndAllVerify)
{
    EvidenceInstallation installation;
    const WideString root = installation.root();
#ifdef QD_FAULT_INJECTION
    qd_fault_reset();
#endif
    const long descriptors = count_open_handles();

    std::atomic<int> waiting{THREADS};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back([&] {
            waiting--;
            while (waiting.load() > 0)
                std::this_thread::yield();
            for (int i = 0; i < VERIFICATIONS_PER_THREAD; i++) {
                if (qd_verify_release(root.c_str()) != 1)
                    refused++;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(0, refused.load()) << "verifications refused an intact installation";
    EXPECT_EQ(descriptors, count_open_handles()) << "descriptors grew across the run";
#ifdef QD_FAULT_INJECTION
    EXPECT_EQ(1u, qd_fault_module_loads()) << "the provider was not loaded exactly once";
#endif
}

} // namespace
