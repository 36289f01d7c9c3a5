// InitOnceExecuteOnce as the SHA-256 provider's loading relies on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

struct Counter {
    std::atomic<int> runs{0};
    int fail_first = 0;           // runs that report failure before one succeeds
    std::atomic<int> published{0}; // what a successful run leaves for the callers
    bool slow = false;
};

alignas(8) int g_context_target;

BOOL CALLBACK counted_init(PINIT_ONCE, PVOID parameter, PVOID* context)
{
    Counter* counter = (Counter*)parameter;
    int run = ++counter->runs;
    // Long enough that the racing threads arrive while the callback runs;
    // correctness does not depend on it.
    if (counter->slow)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (run <= counter->fail_first)
        return FALSE;
    counter->published = 42;
    // Null when the caller passed none, as Windows passes it on.
    if (context != nullptr)
        *context = &g_context_target;
    return TRUE;
}

TEST(InitOnce, SuccessRunsOnceAndKeepsTheContext)
{
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    Counter counter;
    for (int i = 0; i < 3; i++) {
        PVOID context = nullptr;
        EXPECT_TRUE(InitOnceExecuteOnce(&once, counted_init, &counter, &context));
        EXPECT_EQ(&g_context_target, context);
    }
    EXPECT_EQ(1, counter.runs);
    EXPECT_TRUE(InitOnceExecuteOnce(&once, counted_init, &counter, nullptr));
    EXPECT_EQ(1, counter.runs);
}

TEST(InitOnce, FailureLeavesItNotDoneAndTheNextCallRetries)
{
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    Counter counter;
    counter.fail_first = 2;
    EXPECT_FALSE(InitOnceExecuteOnce(&once, counted_init, &counter, nullptr));
    EXPECT_FALSE(InitOnceExecuteOnce(&once, counted_init, &counter, nullptr));
    EXPECT_EQ(0, counter.published);
    EXPECT_TRUE(InitOnceExecuteOnce(&once, counted_init, &counter, nullptr));
    EXPECT_TRUE(InitOnceExecuteOnce(&once, counted_init, &counter, nullptr));
    EXPECT_EQ(3, counter.runs);
    EXPECT_EQ(42, counter.published);
}

// Every thread that returns TRUE must see what the one successful run left.
void race(Counter* counter, std::vector<int>* results, std::vector<int>* seen)
{
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    const int threads = 8;
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    results->assign(threads, -1);
    seen->assign(threads, -1);
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&, t] {
            ready++;
            while (ready < threads)
                std::this_thread::yield();
            (*results)[t] = InitOnceExecuteOnce(&once, counted_init, counter, nullptr) ? 1 : 0;
            (*seen)[t] = counter->published;
        });
    }
    for (std::thread& thread : pool)
        thread.join();
}

TEST(InitOnce, RacingThreadsSeeOneRun)
{
    Counter counter;
    counter.slow = true;
    std::vector<int> results, seen;
    race(&counter, &results, &seen);
    EXPECT_EQ(1, counter.runs);
    for (size_t t = 0; t < results.size(); t++) {
        EXPECT_EQ(1, results[t]) << "thread " << t;
        EXPECT_EQ(42, seen[t]) << "thread " << t;
    }
}

TEST(InitOnce, AfterARacingFailureAnotherThreadRunsIt)
{
    Counter counter;
    counter.slow = true;
    counter.fail_first = 1;
    std::vector<int> results, seen;
    race(&counter, &results, &seen);
    // The failed run answers FALSE to its own caller only; a waiting or later
    // thread runs the callback again and everyone else gets that success.
    EXPECT_EQ(2, counter.runs);
    int failures = 0;
    for (size_t t = 0; t < results.size(); t++) {
        if (results[t] == 0)
            failures++;
        else
            EXPECT_EQ(42, seen[t]) << "thread " << t;
    }
    EXPECT_EQ(1, failures);
}

} // namespace
