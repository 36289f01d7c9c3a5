// The hash provider's loading calls (LoadLibraryExW, then GetProcAddress for
// each of its six entry points) fail one at a time during a whole
// verification. The provider is loaded once per process and then stays, so
// this program never verifies in its own process: each fault runs in a child
// forked from it, where the provider is not loaded yet. The faulted run must
// give no record, leave nothing open or allocated and unload the module
// again; a failed loading is not remembered, so the next run in the same
// child must load the provider and verify.
#include <gtest/gtest.h>

#include <stdio.h>

#include "tests/whole_verification_faults/fault_installation.h"
#include "tests/support/open_handles.h"
#include "verify/verify.h"

#include "tests/support/fault_switch.h"

// Each fault runs in a forked child: POSIX only, as the fault switch is.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32

// What one child found, as its exit status.
enum ChildOutcome {
    SURVIVED,
    NO_FAULT_LEFT,
    UNFAULTED_RUN_FAILED,
    FAULTED_RUN_VERIFIED,
    DESCRIPTOR_LEFT_OPEN,
    BLOCK_LEFT_ALLOCATED,
    MODULE_LEFT_LOADED,
    NEXT_RUN_FAILED,
    CHILD_DIED,
};

const char* const OUTCOME_NAMES[] = {
    "survived",
    "no fault left",
    "a run without a fault did not verify",
    "the faulted run verified",
    "the faulted run left a descriptor open",
    "the faulted run left a block allocated",
    "the faulted run left the module loaded",
    "the run after the faulted one did not verify",
    "the child died",
};

ChildOutcome faulted_run_in_fresh_process(const WideString& root, QdFaultPoint point,
                                          unsigned nth)
{
    const long descriptors = count_open_handles();
    const long blocks = qd_fault_live_blocks();
    qd_fault_reset();
    qd_fault_arm(point, nth);
    PinnedRelease* record = verify_installation(root.c_str());
    const bool fired = qd_fault_fired() != 0;
    const unsigned loads = qd_fault_module_loads();
    const unsigned unloads = qd_fault_module_unloads();
    qd_fault_reset();
    if (record != nullptr) {
        unpin_release(record);
        return fired ? FAULTED_RUN_VERIFIED : NO_FAULT_LEFT;
    }
    if (!fired)
        return UNFAULTED_RUN_FAILED;
    if (count_open_handles() != descriptors)
        return DESCRIPTOR_LEFT_OPEN;
    if (qd_fault_live_blocks() != blocks)
        return BLOCK_LEFT_ALLOCATED;
    if (loads != unloads)
        return MODULE_LEFT_LOADED;
    record = verify_installation(root.c_str());
    if (record == nullptr)
        return NEXT_RUN_FAILED;
    unpin_release(record);
    return SURVIVED;
}

// Clear of the statuses a sanitizer's report exits with.
const int EXIT_BASE = 40;

ChildOutcome run_in_child(const WideString& root, QdFaultPoint point, unsigned nth)
{
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0)
        _exit(EXIT_BASE + faulted_run_in_fresh_process(root, point, nth)); // no test teardown
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) < EXIT_BASE || WEXITSTATUS(status) > EXIT_BASE + NEXT_RUN_FAILED)
        return CHILD_DIED;
    return (ChildOutcome)(WEXITSTATUS(status) - EXIT_BASE);
}

TEST(ProviderLoadFaults, EveryLoadingFaultIsSurvivedByTheNextVerification)
{
    FaultInstallation installation;
    const WideString root = installation.root();
    const struct {
        QdFaultPoint point;
        const char* name;
    } points[] = {{QD_FAULT_LOAD_LIBRARY, "LoadLibraryExW"},
                  {QD_FAULT_GET_PROC_ADDRESS, "GetProcAddress"}};

    unsigned driven = 0;
    for (const auto& fault : points) {
        unsigned nth = 1;
        for (;; nth++) {
            ASSERT_LT(nth, 100u) << fault.name << " is called without end";
            ChildOutcome outcome = run_in_child(root, fault.point, nth);
            if (outcome == NO_FAULT_LEFT)
                break;
            ASSERT_EQ(SURVIVED, outcome)
                << fault.name << " call " << nth << ": " << OUTCOME_NAMES[outcome];
            driven++;
        }
        EXPECT_GT(nth, 1u) << "a fresh process's verification never called " << fault.name;
        printf("fault points driven at %s: %u\n", fault.name, nth - 1);
    }
    printf("fault points driven: %u (the provider's loading, each in a fresh process)\n", driven);
}

#else

TEST(ProviderLoadFaults, EveryLoadingFaultIsSurvivedByTheNextVerification)
{
    SKIP_WITHOUT_FAULT_SWITCH();
}

#endif

} // namespace
